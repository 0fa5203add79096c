// Review pane on long documents, in headless Chromium through tarnel-headless.
//
// pdf: a generated letter (about 3 KB of text and 20 findings a page) is
// opened through the upload screen. Reports the time from opening to the
// findings shown, split into text extraction, scan and reload, the time until
// the main thread is free (no long task for a second), the answer to an
// approve, a reject and a select in the sidebar and a select on the page;
// then scrolls from the first page to the last and reports the most canvases
// alive at once and the JS heap before and after the scroll.
//
// docx: a DOCX of plain paragraphs (about 150 characters and one finding
// each), shown as one page. Reports the time from opening to the findings
// shown and to a free main thread, and the same answers to a click.
//
// With two sizes, each is run in a fresh browser and the cost ratios printed.
//
//   node bench/ui-viewer/run.mjs [BUILD_DIR] [PAGES...]
//   node bench/ui-viewer/run.mjs [BUILD_DIR] pdf [PAGES...]      (300 by default)
//   node bench/ui-viewer/run.mjs [BUILD_DIR] docx [PARAGRAPHS...] (6000 by default)
// CLICK_ROUNDS=N sets the rounds of four clicks whose median is reported (5).
import { createRequire } from "node:module";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { spawn } from "node:child_process";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, "../../ui");
const { chromium } = createRequire(join(ui, "package.json"))("playwright-core");
const { letterPdf, paragraphsDocx } = await import(pathToFileURL(join(here, "documents.mjs")).href);

const build = resolve(process.argv[2] ?? "build");
const rest = process.argv.slice(3);
const kind = rest[0] === "docx" || rest[0] === "pdf" ? rest.shift() : "pdf";
const sizes = rest.length ? rest.map(Number) : [kind === "pdf" ? 300 : 6000];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Long tasks of the page from its start, for "main thread free".
function watchLongTasks() {
  globalThis.__long = [];
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) globalThis.__long.push([e.startTime, e.startTime + e.duration]);
    }).observe({ type: "longtask", buffered: true });
  } catch {}
}

// Time from a click's start to the frame after the page shows its effect.
async function answer(page, action, args) {
  return page.evaluate(
    async ({ action, args }) => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const q = (s) => document.querySelector(s);
      const row = (id) => q(`[data-testid="sidebar-row"][data-id="${id}"]`);
      const boxOf = (id) => q(`[data-testid="highlight-box"][data-redaction-id="${id}"]`);
      const t0 = performance.now();
      let done;
      if (action === "approve") {
        row(args.id).querySelector('[data-testid="sidebar-approve"]').click();
        done = () => row(args.id)?.dataset.status === "approved";
      } else if (action === "reject") {
        row(args.id).querySelector('[data-testid="sidebar-reject"]').click();
        done = () => row(args.id)?.dataset.status === "rejected" && !boxOf(args.id);
      } else if (action === "select-row") {
        row(args.id).click();
        done = () => row(args.id)?.classList.contains("sidebar-row-selected") && boxOf(args.id)?.style.zIndex === "10";
      } else {
        boxOf(args.id).click();
        done = () => row(args.id)?.classList.contains("sidebar-row-selected") && boxOf(args.id)?.style.zIndex === "10";
      }
      const end = performance.now() + 120000;
      while (!done() && performance.now() < end) await frame();
      if (!done()) return -1;
      await frame();
      return performance.now() - t0;
    },
    { action, args },
  );
}

// Waits until no long task has ended for `quiet` ms; answers the end of the last one (page time).
async function mainThreadFree(page, since, quiet = 1000) {
  for (;;) {
    const { now, last } = await page.evaluate((since) => ({ now: performance.now(), last: Math.max(since, ...globalThis.__long.map((l) => l[1])) }), since);
    if (now - last >= quiet) return last;
    await sleep(100);
  }
}

async function runOne(size) {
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
  const result = { size };
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.addInitScript(watchLongTasks);
    const cdp = await page.context().newCDPSession(page);
    await page.goto(`${origin}/?token=${token}`);
    const file =
      kind === "pdf"
        ? { name: "long.pdf", mimeType: "application/pdf", buffer: letterPdf(size) }
        : {
            name: "long.docx",
            mimeType: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
            buffer: paragraphsDocx(size),
          };
    const start = await page.evaluate(() => performance.now());
    await page.setInputFiles('[data-testid="upload-input"]', file);
    await page.waitForFunction(() => performance.getEntriesByName("viewer:reloaded").length > 0, null, { timeout: 1200000, polling: 100 });
    // Shown: boxes on the page and rows in the sidebar, checked at each frame.
    const shownAt = await page.waitForFunction(
      () => document.querySelector('[data-testid="highlight-box"]') && document.querySelector('[data-testid="sidebar-row"]') && performance.now(),
      null,
      { timeout: 600000, polling: "raf" },
    );
    result.shown = ((await shownAt.jsonValue()) - start) / 1000;
    const at = await page.evaluate(() => Object.fromEntries(performance.getEntriesByType("mark").filter((m) => m.name.startsWith("viewer:")).map((m) => [m.name.slice(7), m.startTime])));
    result.free = ((await mainThreadFree(page, await shownAt.jsonValue())) - start) / 1000;
    if (at["scan-end"] !== undefined) result.reloadFree = (Math.max(await shownAt.jsonValue(), await mainThreadFree(page, 0)) - at["scan-end"]) / 1000;
    result.marks = at;
    result.bytes = file.buffer.length;
    const list = await page.evaluate(async ({ origin, token }) => {
      const id = document.querySelector('[data-testid="review-view"]').dataset.documentId;
      const r = await fetch(`${origin}/invoke/get_redactions`, { method: "POST", headers: { "Content-Type": "application/json", "X-Tarnel-Token": token }, body: JSON.stringify({ documentId: id }) });
      return (await r.json()).value.map((f) => ({ id: f.id, page: f.page }));
    }, { origin, token });
    result.findings = list.length;

    // Clicks on findings of the first page (shown in the sidebar's first rows and painted).
    const visible = await page.$$eval('[data-testid="highlight-box"]', (els) => [...new Set(els.map((e) => e.dataset.redactionId))]);
    const rowsShown = await page.$$eval('[data-testid="sidebar-row"]', (els) => els.map((e) => e.dataset.id));
    const both = rowsShown.filter((id) => visible.includes(id));
    result.rowsRendered = rowsShown.length;
    const times = { approve: [], reject: [], "select-row": [], "select-box": [] };
    const rounds = Number(process.env.CLICK_ROUNDS ?? 5);
    for (let k = 0; k < rounds && 4 * k + 3 < both.length; k++) {
      times.approve.push(await answer(page, "approve", { id: both[4 * k] }));
      times["select-row"].push(await answer(page, "select-row", { id: both[4 * k + 1] }));
      times["select-box"].push(await answer(page, "select-box", { id: both[4 * k + 2] }));
      times.reject.push(await answer(page, "reject", { id: both[4 * k + 3] }));
    }
    const median = (a) => [...a].sort((x, y) => x - y)[a.length >> 1];
    result.clicks = Object.fromEntries(Object.entries(times).map(([k, v]) => [k, v.length ? median(v) : NaN]));

    if (kind === "pdf") {
      result.pages = await page.$$eval('[data-testid="pdf-page"]', (els) => els.length);
      await cdp.send("HeapProfiler.collectGarbage");
      result.heapBefore = await cdp.send("Runtime.getHeapUsage");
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
      result.heap = await cdp.send("Runtime.getHeapUsage");
      result.maxCanvases = maxCanvases;
      result.maxPixels = maxPixels;
      result.liveAtEnd = await page.$$eval("canvas", (cs) => cs.filter((c) => c.width > 0).length);
    }
  } finally {
    await browser.close();
    host.kill("SIGTERM");
    rmSync(dir, { recursive: true, force: true });
  }
  return result;
}

const s = (x) => `${x.toFixed(2)} s`;
const ms = (x) => (x < 0 ? "no answer" : `${x.toFixed(0)} ms`);
const results = [];
for (const size of sizes) {
  const r = await runOne(size);
  results.push(r);
  const at = r.marks;
  const span = (a, b) => (at[a] !== undefined && at[b] !== undefined ? s((at[b] - at[a]) / 1000) : "-");
  if (kind === "pdf") console.log(`pdf: pages ${r.pages}, findings ${r.findings}, PDF ${(r.bytes / 1024).toFixed(0)} KiB`);
  else console.log(`docx: paragraphs ${size}, findings ${r.findings}, DOCX ${(r.bytes / 1024).toFixed(0)} KiB`);
  console.log(`  opening to findings shown: ${s(r.shown)} (from the upload)`);
  console.log(`  opening to main thread free: ${s(r.free)}`);
  if (kind === "pdf") console.log(`    text extraction: ${span("open", "extracted")}`);
  console.log(`    scan:            ${span("scan-start", "scan-end")}`);
  console.log(`    reload:          ${span("scan-end", "reloaded")} (findings ${span("scan-end", "findings-reloaded")}, then the record ${span("findings-reloaded", "reloaded")})`);
  if (r.reloadFree !== undefined) console.log(`    scan end to findings shown and main thread free: ${s(r.reloadFree)}`);
  console.log(`  sidebar rows rendered: ${r.rowsRendered}`);
  console.log(`  click answered (median of ${Number(process.env.CLICK_ROUNDS ?? 5)}): approve ${ms(r.clicks.approve)}, reject ${ms(r.clicks.reject)}, select a row ${ms(r.clicks["select-row"])}, select a box ${ms(r.clicks["select-box"])}`);
  if (kind === "pdf") {
    console.log(`  canvases alive while scrolling: at most ${r.maxCanvases} (${(r.maxPixels * 4 / 2 ** 20).toFixed(0)} MiB of pixels), ${r.liveAtEnd} at the last page`);
    // Array buffers' contents are outside the heap proper.
    const used = (h) => `${(h.usedSize / 2 ** 20).toFixed(1)} MiB${h.backingStorageSize === undefined ? "" : ` + ${(h.backingStorageSize / 2 ** 20).toFixed(1)} MiB of buffers`}`;
    console.log(`  JS heap after the scroll: ${used(r.heap)} used of ${(r.heap.totalSize / 2 ** 20).toFixed(1)} MiB (before it ${used(r.heapBefore)})`);
  }
}
if (results.length > 1) {
  const [a] = results;
  for (const b of results.slice(1)) {
    const ratio = (f) => (f(b) / f(a)).toFixed(2);
    console.log(
      `${b.size} against ${a.size} (${(b.size / a.size).toFixed(2)}x the size): findings shown ${ratio((r) => r.shown)}x, main thread free ${ratio((r) => r.free)}x, approve ${ratio((r) => r.clicks.approve)}x, reject ${ratio((r) => r.clicks.reject)}x`,
    );
  }
}
