// Flattened export side by side, in one run: the command-line pair
// (pdftoppm at 144 dpi, JPEG quality 92, then img2pdf), the interface in
// headless Chromium through tarnel-headless, and the interface in the real
// window (WebKitGTK, under Xvfb). For each page count, one Chromium page and
// one window hold the same generated document (run.mjs's: about 3 KB and 20
// findings a page), scanned and approved once; then the three are timed in
// turn, RUNS times, so that a drifting machine weighs on each alike. An
// interface export is timed from the click on "Export Clean" to the page's
// log of the core's answer ("[Tarnel] Exported to:"). Prints every round,
// then per page count the medians and the medians of the ratios taken round
// by round: Chromium / command line and window / Chromium.
//
//   xvfb-run -a -s "-screen 0 1400x900x24" node bench/ui-export/pairs.mjs BUILD_DIR [--runs N] [PAGES...]
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createHarness } from "../../ui/e2e/harness.mjs";
import { decodePng, findColour, sleep, waitFor, xdo } from "../../ui/e2e/window-drive.mjs";
import { benchPdf } from "./document.mjs";

const args = process.argv.slice(2);
const build = resolve(args.shift() ?? "build");
let runs = 5;
const sizes = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--runs") runs = Number(args[++i]);
  else sizes.push(Number(args[i]));
}
if (!sizes.length) sizes.push(2, 5, 40, 300);
const work = mkdtempSync(join(tmpdir(), "tarnel-bench-pairs-"));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// Opening the exported file is not timed: a stand-in that does nothing, for
// the loopback host (xdg-open) and for the window (GIO's default program).
const bin = join(work, "bin");
mkdirSync(bin);
writeFileSync(join(bin, "xdg-open"), "#!/bin/sh\nexit 0\n");
chmodSync(join(bin, "xdg-open"), 0o755);
process.env.PATH = `${bin}:${process.env.PATH}`;

function cliSeconds(source, dir) {
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir);
  const t0 = performance.now();
  execFileSync("pdftoppm", ["-r", "144", "-jpeg", "-jpegopt", "quality=92", source, join(dir, "p")]);
  const jpegs = readdirSync(dir).filter((f) => f.endsWith(".jpg")).sort().map((f) => join(dir, f));
  execFileSync("img2pdf", [...jpegs, "-o", join(dir, "cli.pdf")]);
  return (performance.now() - t0) / 1000;
}

async function chromiumSession(harness, pdf) {
  const host = await harness.startHost();
  const page = await harness.newPage(host);
  page.setDefaultTimeout(600000);
  let exported = 0;
  page.on("console", (m) => {
    if (m.text().startsWith("[Tarnel] Exported to:")) exported++;
    if (m.text().startsWith("Export failed:")) console.error(`chromium: ${m.text()}`);
  });
  await page.goto(host.url("/"));
  await page.waitForSelector('[data-testid="upload-view"]');
  await page.setInputFiles('[data-testid="upload-input"]', { name: "bench.pdf", mimeType: "application/pdf", buffer: pdf });
  await page.waitForSelector('[data-testid="sidebar-row"]:visible');
  await page.click('[data-testid="sidebar-approve-all"]:visible');
  // The exact count: "6000 pending" also holds the text "0 pending".
  await page.waitForSelector('[data-testid="sidebar-pending"]:visible:text-is("0 pending")');
  return {
    async exportSeconds() {
      const before = exported;
      const t0 = performance.now();
      await page.click('[data-testid="sidebar-export"]:visible');
      if (!(await waitFor(() => exported > before, 600000, 10))) throw new Error("chromium: no export");
      return (performance.now() - t0) / 1000;
    },
  };
}

// The centre of the widest run of `rgb` (within 6) in the given part of a screenshot.
async function windowSession(pdfPath, name) {
  const dir = join(work, `window-${name}`);
  const dataHome = join(dir, "data");
  const configHome = join(dir, "config");
  mkdirSync(join(dataHome, "applications"), { recursive: true });
  mkdirSync(configHome, { recursive: true });
  writeFileSync(
    join(dataHome, "applications", "tarnel-bench-opener.desktop"),
    `[Desktop Entry]\nType=Application\nName=Nothing\nExec=${join(bin, "xdg-open")} %f\nMimeType=application/pdf;\nNoDisplay=true\n`,
  );
  writeFileSync(join(configHome, "mimeapps.list"), "[Default Applications]\napplication/pdf=tarnel-bench-opener.desktop\n");
  const app = spawn(join(build, "tarnel"), [], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: configHome, XDG_CACHE_HOME: join(dir, "cache"), GSETTINGS_BACKEND: "memory" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  // Lines may come split over chunks: counted in the whole log.
  const exportedCount = () => log.split("[Tarnel] Exported to:").length - 1;
  app.stdout.on("data", (c) => (log += c));
  app.stderr.on("data", (c) => (log += c));
  const shot = join(dir, "shot.png");
  const screenshot = () => {
    execFileSync(join(build, "tarnel_screenshot"), [shot], { timeout: 30000 });
    return decodePng(readFileSync(shot));
  };
  const wid = await waitFor(() => xdo("search", "--onlyvisible", "--name", "^Tarnel$").split("\n")[0], 30000);
  if (!wid) throw new Error("window: no window");
  const geo = Object.fromEntries(xdo("getwindowgeometry", "--shell", wid).split("\n").map((l) => l.split("=")));
  const [X, Y, W, H] = [geo.X, geo.Y, geo.WIDTH, geo.HEIGHT].map(Number);
  await waitFor(() => log.includes("[Tarnel] upload screen ready"), 30000);
  await sleep(1000);
  // Moved away first: a --sync move to where the pointer already is waits for a motion that never comes.
  const click = (x, y) => {
    xdo("mousemove", "--sync", String(x - 5), String(y + 3));
    xdo("mousemove", "--sync", String(x), String(y), "click", "1");
  };
  click(X + 64 + Math.round((W - 64) / 2), Y + Math.round(H / 2));
  const chooser = await waitFor(() => xdo("search", "--onlyvisible", "--name", "^Open File$").split("\n")[0], 15000);
  if (!chooser) throw new Error("window: no file dialog");
  await sleep(1000);
  xdo("windowfocus", "--sync", chooser);
  xdo("key", "--clearmodifiers", "ctrl+l");
  await sleep(500);
  xdo("type", "--delay", "20", pdfPath);
  await sleep(500);
  xdo("key", "Return");
  const sidebar = { x0: X + W - 384, x1: X + W, y0: Y, y1: Y + 200 };
  const approveAll = await waitFor(() => findColour(screenshot(), [0x16, 0xa3, 0x4a], sidebar), 600000, 100);
  if (!approveAll) {
    const kept = join(tmpdir(), `tarnel-pairs-${name}-no-approve.png`);
    try {
      screenshot();
      copyFileSync(shot, kept);
    } catch {
      // no screen to keep
    }
    throw new Error(`window: no Approve All (the screen is in ${kept}); its log:\n${log.slice(-3000)}`);
  }
  click(approveAll.x, approveAll.y);
  // Approved once "Approve All" has gone grey and "Export Clean" is blue.
  const exportButton = await waitFor(() => {
    const img = screenshot();
    return !findColour(img, [0x16, 0xa3, 0x4a], sidebar) && findColour(img, [0x25, 0x63, 0xeb], sidebar);
  }, 600000, 100);
  if (!exportButton) throw new Error("window: no Export Clean");
  return {
    async exportSeconds() {
      const before = exportedCount();
      // The pointer is brought to the button first: its moves wait for the
      // display and are no part of the export.
      xdo("mousemove", "--sync", String(exportButton.x - 5), String(exportButton.y + 3));
      xdo("mousemove", "--sync", String(exportButton.x), String(exportButton.y));
      const t0 = performance.now();
      xdo("click", "1");
      if (!(await waitFor(() => exportedCount() > before || log.includes("Export failed:"), 600000, 10)) || log.includes("Export failed:")) throw new Error(`window: no export; its log:\n${log.slice(-3000)}`);
      return (performance.now() - t0) / 1000;
    },
    close: async () => {
      app.kill("SIGTERM");
      await sleep(500);
    },
  };
}

const harness = await createHarness(build);
const table = [];
try {
  for (const pages of sizes) {
    const pdf = benchPdf(pages);
    const source = join(work, `bench-${pages}.pdf`);
    writeFileSync(source, pdf);
    const chromium = await chromiumSession(harness, pdf);
    const window = await windowSession(source, String(pages));
    const rounds = [];
    try {
      // One export of each first, untimed: the first of a page warms its caches.
      await chromium.exportSeconds();
      await window.exportSeconds();
      for (let r = 0; r < runs; r++) {
        const cli = cliSeconds(source, join(work, "cli"));
        const c = await chromium.exportSeconds();
        const w = await window.exportSeconds();
        rounds.push({ cli, chromium: c, window: w });
        console.log(`${pages} pages, round ${r + 1}: command line ${cli.toFixed(2)} s, Chromium ${c.toFixed(2)} s, window ${w.toFixed(2)} s`);
      }
    } finally {
      await window.close();
    }
    const m = (k) => median(rounds.map((x) => x[k]));
    table.push({
      pages,
      cli: m("cli"),
      chromium: m("chromium"),
      window: m("window"),
      chromiumRatio: median(rounds.map((x) => x.chromium / x.cli)),
      windowRatio: median(rounds.map((x) => x.window / x.chromium)),
    });
  }
} finally {
  await harness.close();
  rmSync(work, { recursive: true, force: true });
}
console.log(`\nmedians of ${runs} rounds (ratios taken round by round):`);
console.log("pages | command line | Chromium | Chromium / command line | window | window / Chromium");
for (const t of table) {
  console.log(
    `${t.pages} | ${t.cli.toFixed(2)} s | ${t.chromium.toFixed(2)} s | ${t.chromiumRatio.toFixed(2)} | ${t.window.toFixed(2)} s | ${t.windowRatio.toFixed(2)}`,
  );
}
