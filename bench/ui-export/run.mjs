// Flattened export through the interface, beside the command-line pair that
// does the same job (pdftoppm at 144 dpi, JPEG quality 92, then img2pdf).
// A generated text PDF (300 pages of about 3 KB, 20 findings a page) is
// uploaded into the embedded interface in headless Chromium through
// tarnel-headless, scanned, approved with "Approve All" and exported with
// "Export Clean". Reports both times, their ratio, the JPEG payload and the
// page's JS heap peak during the export.
// Usage: node bench/ui-export/run.mjs BUILD_DIR [PAGES]
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createHarness } from "../../ui/e2e/harness.mjs";
import { pdfImages } from "../../ui/e2e/export-checks.mjs";
import { benchPdf } from "./document.mjs";

const build = resolve(process.argv[2] ?? "build");
const pageCount = Number(process.argv[3] ?? 300);
const work = mkdtempSync(join(tmpdir(), "tarnel-bench-export-"));
const pdf = benchPdf(pageCount);
const source = join(work, "bench.pdf");
writeFileSync(source, pdf);

// Command-line pair.
const t0 = performance.now();
execFileSync("pdftoppm", ["-r", "144", "-jpeg", "-jpegopt", "quality=92", source, join(work, "p")]);
const jpegs = readdirSync(work).filter((f) => f.endsWith(".jpg")).sort().map((f) => join(work, f));
execFileSync("img2pdf", [...jpegs, "-o", join(work, "cli.pdf")]);
const cliSeconds = (performance.now() - t0) / 1000;
const cliPayload = jpegs.reduce((n, f) => n + statSync(f).size, 0);

// The host opens the exported file through xdg-open: a stand-in that does nothing.
const bin = join(work, "bin");
mkdirSync(bin);
writeFileSync(join(bin, "xdg-open"), "#!/bin/sh\nexit 0\n");
chmodSync(join(bin, "xdg-open"), 0o755);
process.env.PATH = `${bin}:${process.env.PATH}`;

const harness = await createHarness(build);
let result;
try {
  const host = await harness.startHost();
  const page = await harness.newPage(host);
  page.setDefaultTimeout(600000);
  await page.goto(host.url("/"));
  await page.waitForSelector('[data-testid="upload-view"]');
  const tScan = performance.now();
  await page.setInputFiles('[data-testid="upload-input"]', { name: "bench.pdf", mimeType: "application/pdf", buffer: pdf });
  await page.waitForSelector('[data-testid="sidebar-row"]:visible');
  const scanSeconds = (performance.now() - tScan) / 1000;
  await page.click('[data-testid="sidebar-approve-all"]:visible');
  // The exact count: "6000 pending" also holds the text "0 pending".
  await page.waitForSelector('[data-testid="sidebar-pending"]:visible:text-is("0 pending")');
  const approvedText = await page.textContent('[data-testid="sidebar-approved"]:visible');

  const cdp = await page.context().newCDPSession(page);
  let peak = 0;
  let base = (await cdp.send("Runtime.getHeapUsage")).usedSize;
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      try {
        const { usedSize } = await cdp.send("Runtime.getHeapUsage");
        peak = Math.max(peak, usedSize);
      } catch {}
      await new Promise((r) => setTimeout(r, 25));
    }
  })();
  const marks = {};
  page.on("console", (m) => {
    const t = m.text();
    if (t.startsWith("[Tarnel] Rendering flattened pages")) marks.render = performance.now();
    if (t.startsWith("[Tarnel] Sending")) marks.send = performance.now();
    if (t.startsWith("[Tarnel] Exported to:")) marks.done = performance.now();
  });
  const tExport = performance.now();
  await page.click('[data-testid="sidebar-export"]:visible');
  await page.waitForSelector('[data-testid="export-toast"], [data-testid="sidebar-message"]:visible');
  const uiSeconds = (performance.now() - tExport) / 1000;
  sampling = false;
  await sampler;
  const message = await page.locator('[data-testid="sidebar-message"]:visible').count();
  if (message) throw new Error(await page.textContent('[data-testid="sidebar-message"]:visible'));
  const doc = (await host.call("get_history", { offset: 0, limit: 1 })).value[0];
  const images = pdfImages(doc.clean_path);
  const uiPayload = statSync(doc.clean_path).size;
  result = { scanSeconds, approvedText, uiSeconds, marks, tExport, peak, base, images: images.length, uiPayload };
} finally {
  await harness.close();
}

const mb = (n) => (n / 1048576).toFixed(1);
console.log(`pages: ${pageCount}, findings approved: ${result.approvedText}`);
console.log(`upload + scan until the findings are listed: ${result.scanSeconds.toFixed(1)} s`);
console.log(`command line (pdftoppm + img2pdf): ${cliSeconds.toFixed(1)} s, JPEG payload ${mb(cliPayload)} MB`);
console.log(
  `interface export: ${result.uiSeconds.toFixed(1)} s (click to notice; rendering and encoding until the core's answer ${((result.marks.done - result.marks.render) / 1000).toFixed(1)} s), ${result.images} page images, output ${mb(result.uiPayload)} MB`,
);
if (result.marks.send) {
  const s = (a, b) => ((b - a) / 1000).toFixed(1);
  console.log(`  of which rendering and encoding the pages ${s(result.marks.render, result.marks.send)} s, the request and the core's writing ${s(result.marks.send, result.marks.done)} s`);
}
console.log(`ratio interface / command line: ${(result.uiSeconds / cliSeconds).toFixed(2)}`);
console.log(
  `JS heap: ${mb(result.base)} MB before, peak ${mb(result.peak)} MB during the export (${(result.peak / result.uiPayload).toFixed(2)} x the JPEG payload; above the start ${((result.peak - result.base) / result.uiPayload).toFixed(2)} x)`,
);
rmSync(work, { recursive: true, force: true });
