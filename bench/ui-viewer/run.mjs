// Review pane on a long PDF, in headless Chromium through tarnel-headless:
// a generated 300-page letter (about 3 KB of text and 20 findings a page) is
// opened through the upload screen. Reports the time from opening to the
// findings shown, split into text extraction, scan and reload; then scrolls
// from the first page to the last and reports the most canvases alive at once
// and the JS heap after the scroll.
//
//   node bench/ui-viewer/run.mjs [BUILD_DIR] [PAGES]
import { createRequire } from "node:module";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { spawn } from "node:child_process";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, "../../ui");
const { chromium } = createRequire(join(ui, "package.json"))("playwright-core");
const { makePdf, letterLines } = await import(pathToFileURL(join(ui, "e2e/viewer-fixtures.mjs")).href);

const build = resolve(process.argv[2] ?? "build");
const pageCount = Number(process.argv[3] ?? 300);

// 40 lines of about 75 characters; every other line holds one finding.
function letterPage(p) {
  const lines = [];
  for (let i = 0; i < 40; i++) {
    const k = p * 40 + i;
    const finding = [
      `person${k}@example.org`,
      `+1 415 555 ${String(1000 + (k % 9000)).padStart(4, "0")}`,
      "Maria Garcia",
      "DE89370400440532013000",
    ][(i >> 1) % 4];
    lines.push(i % 2 === 0 ? `Item ${k}: please contact ${finding} about the order of last week` : `The delivery of the parts was made on time and the invoice is enclosed here ${i}`);
  }
  return { lines: letterLines(lines, { top: 760, step: 18, size: 10 }) };
}

const dir = mkdtempSync(join(tmpdir(), "bench-ui-viewer-"));
const host = spawn(join(build, "tarnel-headless"), ["--data-dir", dir], { stdio: ["ignore", "pipe", "inherit"] });
const { origin, token } = await new Promise((res, rej) => {
  let text = "";
  host.stdout.on("data", (c) => {
    text += c;
    const m = text.match(/listening (http:\/\/127\.0\.0\.1:\d+)\/ token=([0-9a-f]+)/);
    if (m) res({ origin: m[1], token: m[2] });
  });
  host.on("exit", (code) => rej(new Error(`host exited ${code}`)));
});
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--enable-precise-memory-info"] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const cdp = await page.context().newCDPSession(page);
  await page.goto(`${origin}/?token=${token}`);
  const pdf = makePdf(Array.from({ length: pageCount }, (_, p) => letterPage(p)));
  await page.setInputFiles('[data-testid="upload-input"]', { name: "long.pdf", mimeType: "application/pdf", buffer: pdf });
  const t0 = Date.now();
  await page.waitForFunction(() => performance.getEntriesByName("viewer:reloaded").length > 0, null, { timeout: 600000, polling: 100 });
  await page.waitForSelector('[data-testid="highlight-box"]', { timeout: 60000 });
  const shown = Date.now() - t0;
  const at = await page.evaluate(() => Object.fromEntries(performance.getEntriesByType("mark").filter((m) => m.name.startsWith("viewer:")).map((m) => [m.name.slice(7), m.startTime])));
  const pages = await page.$$eval('[data-testid="pdf-page"]', (els) => els.length);
  const findings = await page.evaluate(async ({ origin, token }) => {
    const id = document.querySelector('[data-testid="review-view"]').dataset.documentId;
    const r = await fetch(`${origin}/invoke/get_redactions`, { method: "POST", headers: { "Content-Type": "application/json", "X-Tarnel-Token": token }, body: JSON.stringify({ documentId: id }) });
    return (await r.json()).value.length;
  }, { origin, token });

  // Scroll the review column from the first page to the last, a screen at a time.
  let maxCanvases = 0;
  let maxPixels = 0;
  for (;;) {
    const state = await page.evaluate(async () => {
      const col = document.querySelector(".shell-review-viewer");
      col.scrollTop += col.clientHeight;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 60)));
      const canvases = [...document.querySelectorAll("canvas")].filter((c) => c.width > 0 && c.height > 0);
      return { end: col.scrollTop + col.clientHeight >= col.scrollHeight - 2, live: canvases.length, pixels: canvases.reduce((n, c) => n + c.width * c.height, 0) };
    });
    maxCanvases = Math.max(maxCanvases, state.live);
    maxPixels = Math.max(maxPixels, state.pixels);
    if (state.end) break;
  }
  await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="pdf-page"]')].at(-1).dataset.painted === "true", null, { timeout: 60000 });
  await cdp.send("HeapProfiler.collectGarbage");
  const heap = await cdp.send("Runtime.getHeapUsage");
  const liveAtEnd = await page.$$eval("canvas", (cs) => cs.filter((c) => c.width > 0).length);

  const ms = (a, b) => `${((at[b] - at[a]) / 1000).toFixed(2)} s`;
  console.log(`pages ${pages}, findings ${findings}, PDF ${(pdf.length / 1024).toFixed(0)} KiB`);
  console.log(`opening to findings shown: ${(shown / 1000).toFixed(2)} s (from the upload's answer)`);
  console.log(`  text extraction: ${ms("open", "extracted")}`);
  console.log(`  scan:            ${ms("scan-start", "scan-end")}`);
  console.log(`  reload:          ${ms("scan-end", "reloaded")} (findings ${ms("scan-end", "findings-reloaded")}, then the record ${ms("findings-reloaded", "reloaded")})`);
  console.log(`canvases alive while scrolling: at most ${maxCanvases} (${(maxPixels * 4 / 2 ** 20).toFixed(0)} MiB of pixels), ${liveAtEnd} at the last page`);
  console.log(`JS heap after the scroll: ${(heap.usedSize / 2 ** 20).toFixed(1)} MiB used of ${(heap.totalSize / 2 ** 20).toFixed(1)} MiB`);
} finally {
  await browser.close();
  host.kill("SIGTERM");
  rmSync(dir, { recursive: true, force: true });
}
