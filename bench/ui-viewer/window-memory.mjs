// Memory of the window's web process over a long PDF, run under Xvfb by
// window-memory.sh: the letter of documents.mjs is opened through the file
// dialog of the real window (WebKitGTK), scanned, then scrolled a screen at a
// time from the first page to the last, about eight screens a second. Reports the
// resident memory of the WebKitWebProcess (from /proc) after the opening, at
// its peak during the scroll and a few seconds after it; with several sizes,
// what the scroll kept beyond the opening at each. A web process that ends
// during the run stops it, its log kept.
//
//   xvfb-run -a -s "-screen 0 1400x900x24" node bench/ui-viewer/window-memory.mjs BUILD_DIR [PAGES...]
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createHash } from "node:crypto";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { sleep, waitFor } from "../../ui/e2e/window-drive.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const { letterPdf } = await import(pathToFileURL(join(here, "documents.mjs")).href);
const build = resolve(process.argv[2] ?? "build");
const sizes = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [300];

const xdo = (...args) => execFileSync("xdotool", args, { encoding: "utf8", timeout: 600000 }).trim();

// The web processes below `root` (the window's own process).
function webProcesses(root) {
  const parent = new Map();
  const name = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const status = readFileSync(`/proc/${d}/status`, "utf8");
      parent.set(Number(d), Number(status.match(/^PPid:\s+(\d+)/m)[1]));
      name.set(Number(d), status.match(/^Name:\s+(.*)$/m)[1]);
    } catch {}
  }
  const below = (pid) => {
    for (let p = parent.get(pid); p; p = parent.get(p)) if (p === root) return true;
    return false;
  };
  return [...name].filter(([pid, n]) => n.startsWith("WebKitWebProces") && below(pid)).map(([pid]) => pid);
}

const cpuTicks = (pid) => {
  try {
    const f = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
    return Number(f[11]) + Number(f[12]);
  } catch {
    return 0;
  }
};

// Waits until the process has used less than a tenth of a core for a second.
async function settled(pid, timeout = 600000) {
  const end = Date.now() + timeout;
  let before = cpuTicks(pid);
  while (Date.now() < end) {
    await sleep(1000);
    const now = cpuTicks(pid);
    if (now - before < 10) return true;
    before = now;
  }
  return false;
}

const rssMiB = (pid) => {
  try {
    return Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+)/m)[1]) / 1024;
  } catch {
    return 0;
  }
};

async function runOne(pages) {
  const out = join(tmpdir(), `bench-window-memory-${process.pid}-${pages}`);
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  const pdfPath = join(out, "long.pdf");
  writeFileSync(pdfPath, letterPdf(pages));
  const dataHome = join(out, "data");
  const db = join(dataHome, "com.tarnel.app", "tarnel.db");
  const status = () =>
    JSON.parse(
      execFileSync("python3", ["-c", "import sqlite3,sys,json;c=sqlite3.connect(sys.argv[1]);print(json.dumps(c.execute(sys.argv[2]).fetchall()))", db, "select status, pii_count from documents"], {
        encoding: "utf8",
      }),
    );
  const app = spawn(join(build, "tarnel"), [], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: join(out, "config"), XDG_CACHE_HOME: join(out, "cache"), GSETTINGS_BACKEND: "memory" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  app.stdout.on("data", (c) => (log += c));
  app.stderr.on("data", (c) => (log += c));
  const result = { pages };
  try {
    const wid = await waitFor(() => xdo("search", "--onlyvisible", "--name", "^Tarnel$").split("\n")[0], 30000);
    if (!wid) throw new Error("no window");
    const geo = Object.fromEntries(xdo("getwindowgeometry", "--shell", wid).split("\n").map((l) => l.split("=")));
    const [X, Y, W, H] = [geo.X, geo.Y, geo.WIDTH, geo.HEIGHT].map(Number);
    await waitFor(() => log.includes("[Tarnel] upload screen ready"), 30000);
    await sleep(1000);
    xdo("mousemove", "--sync", String(X + 64 + Math.round((W - 64) / 2)), String(Y + Math.round(H / 2)), "click", "1");
    const chooser = await waitFor(() => xdo("search", "--onlyvisible", "--name", "^Open File$").split("\n")[0], 15000);
    if (!chooser) throw new Error("no file dialog");
    await sleep(1000);
    xdo("windowfocus", "--sync", chooser);
    xdo("key", "--clearmodifiers", "ctrl+l");
    await sleep(500);
    xdo("type", "--delay", "20", pdfPath);
    await sleep(500);
    xdo("key", "Return");
    const scanned = await waitFor(() => {
      const r = status();
      return r.length === 1 && r[0][0] !== "processing" && r[0][1] > 0;
    }, 600000);
    if (!scanned) throw new Error("no scan");
    // The findings and the record are fetched again and the first pages painted.
    const [web] = webProcesses(app.pid);
    if (!web) throw new Error("no web process");
    const t1 = Date.now();
    await settled(web);
    result.settle = (Date.now() - t1) / 1000;
    result.opened = rssMiB(web);

    // Page Down through the pages, a screen at a time, after a click beside
    // the page (the keys scroll what was clicked); the end is where the
    // picture stops changing, and End then makes sure of it.
    xdo("mousemove", "--sync", String(X + 64 + 8), String(Y + Math.round(H / 2)), "click", "1");
    let peak = result.opened;
    const sampler = setInterval(() => (peak = Math.max(peak, rssMiB(web))), 200);
    const shot = join(out, "shot.png");
    const picture = () => {
      execFileSync(join(build, "tarnel_screenshot"), [shot], { timeout: 30000 });
      return createHash("sha256").update(readFileSync(shot)).digest("hex");
    };
    let last = "";
    let same = 0;
    let presses = 0;
    const t0 = Date.now();
    while (same < 2 && Date.now() - t0 < 1800000) {
      xdo("key", "--delay", "120", ...Array(10).fill("Next"));
      presses += 10;
      await sleep(300);
      let h = picture();
      // A picture that did not move is the end, or a page still busy: let it settle and look again.
      if (h === last) {
        await settled(web, 60000);
        h = picture();
      }
      same = h === last ? same + 1 : 0;
      last = h;
    }
    xdo("key", "End");
    await settled(web, 60000);
    result.moved = picture() === last;
    result.presses = presses;
    execFileSync("cp", [shot, join(tmpdir(), `bench-window-memory-last-${pages}.png`)]);
    result.scroll = (Date.now() - t0) / 1000;
    await sleep(5000);
    await settled(web, 60000);
    clearInterval(sampler);
    result.peak = peak;
    result.after = rssMiB(web);
    await sleep(10000);
    result.later = rssMiB(web);
    // A web process that crashed reads as none; its log stays in `out`.
    if (!existsSync(`/proc/${web}`)) throw new Error(`the web process ended during the scroll (log in ${out})`);
  } finally {
    app.kill("SIGTERM");
    await sleep(1000);
    writeFileSync(join(out, "app.log"), log);
  }
  rmSync(out, { recursive: true, force: true });
  return result;
}

const m = (x) => `${x.toFixed(0)} MiB`;
const results = [];
for (const pages of sizes) {
  const r = await runOne(pages);
  results.push(r);
  console.log(
    `window, ${pages} pages: web process ${m(r.opened)} after the opening (settled ${r.settle.toFixed(0)} s after the scan), at most ${m(r.peak)} while scrolling (${r.scroll.toFixed(0)} s, ${r.presses} Page Down to the last page${r.moved ? "" : ", End moved it further"}), ${m(r.after)} after the scroll, ${m(r.later)} 10 s later`,
  );
}
// What the scroll left beyond the opening, beside the page count.
if (results.length > 1) {
  const kept = (r) => `${m(r.after - r.opened)} at ${r.pages} pages`;
  const [a, b] = [results[0], results[results.length - 1]];
  console.log(`kept by the scroll: ${results.map(kept).join(", ")}; after the scroll ${(b.after / a.after).toFixed(2)}x for ${(b.pages / a.pages).toFixed(2)}x the pages`);
}
