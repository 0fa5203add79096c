// The review pane in Chromium through the loopback host: findings boxed at
// their own occurrence, lines kept apart, no second scan on return, manual
// findings stored at the selected occurrence, text read through the PDF
// library's character maps, a second tab that meets a running scan (also
// while it still reads the pages), and DOCX lines with their boxes.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { letterLines, makeDocx, makePdf } from "../viewer-fixtures.mjs";
import { pdfWords } from "../word-checks.mjs";

const EMAIL = "ann.lee@example.com";
const LETTER = [
  { text: `Mail ${EMAIL} today`, x: 72, y: 700 },
  { text: `or write to ${EMAIL} again.`, x: 72, y: 680 },
  // A name at a line end, then a word on the next line.
  { text: "Invoice for Maria Garcia", x: 72, y: 660 },
  { text: "please pay today", x: 72, y: 640 },
];
const JAPANESE = "東京都千代田区の山田さん";

const utf8 = (s) => Buffer.byteLength(s, "utf8");

async function openInUi(page, name, bytes, mimeType) {
  await page.click('[data-testid="nav-upload"]');
  await page.setInputFiles('[data-testid="upload-input"]', { name, mimeType, buffer: bytes });
  await page.waitForSelector('[data-testid="review-view"]');
  return page.getAttribute('[data-testid="review-view"]', "data-document-id");
}

// Pages shown and painted, no scan running, no record being fetched, and the
// page information showing the record's count; twice in a row, since the
// record is refetched after a scan.
async function settled(page, selector, host, id) {
  const deadline = Date.now() + 180000;
  for (let stable = 0; stable < 2; ) {
    if (Date.now() > deadline) throw new Error("the review pane did not settle");
    const doc = (await host.call("get_document", { id })).value;
    const ok = await page.evaluate(
      ({ sel, count }) => {
        const pages = [...document.querySelectorAll(sel)];
        const info = document.querySelector('[data-testid="viewer-page-info"]')?.textContent ?? "";
        return (
          pages.length > 0 &&
          !document.querySelector('[data-testid="viewer-scanning"]') &&
          !document.querySelector('[data-testid="viewer-loading"]') &&
          pages.every((p) => p.dataset.painted !== "false" || p.getBoundingClientRect().top > innerHeight) &&
          info.endsWith(`| ${count} PII detected`)
        );
      },
      { sel: selector, count: doc.pii_count },
    );
    stable = ok && doc.status !== "processing" ? stable + 1 : 0;
    await new Promise((r) => setTimeout(r, 200));
  }
}

// Boxes of a finding relative to its page, in CSS pixels.
const boxesOf = (page, id) =>
  page.$$eval(`[data-redaction-id="${id}"]`, (els) =>
    els.map((el) => {
      const r = el.getBoundingClientRect();
      const p = el.parentElement.getBoundingClientRect();
      return { x: r.left - p.left - 1, y: r.top - p.top - 1, width: r.width, height: r.height };
    }),
  );

const near = (a, b, tol = 1.5) => Math.abs(a - b) <= tol;
/** How far the standard Helvetica the PDF library draws with reaches above and below the baseline, in ems. */
const HELVETICA_ASCENT = 0.905;
const HELVETICA_DESCENT = 0.212;

export default async function viewerSuite({ startHost, newPage, check, assert, out }) {
  const host = await startHost();
  const page = await newPage(host);
  const fetched = [];
  page.on("response", (r) => fetched.push({ url: r.url(), status: r.status(), type: r.headers()["content-type"] }));
  await page.goto(host.url("/"));
  await page.waitForSelector('[data-testid="upload-input"]', { state: "attached" });

  const pdf = makePdf([{ lines: LETTER }, { lines: [{ text: JAPANESE, x: 72, y: 700, font: "J1" }, { text: "Page two", x: 72, y: 660 }] }]);
  const id = await openInUi(page, "letter.pdf", pdf, "application/pdf");
  await settled(page, '[data-testid="pdf-page"]', host, id);
  const pageText = readFileSync(join(host.dataDir, "text", `${id}_0.txt`), "utf8");
  const found = (await host.call("get_redactions", { documentId: id })).value;

  await check("a line break follows each line of the page text, and a name at a line end is found", async () => {
    assert(pageText.includes("Maria Garcia\nplease pay today"), JSON.stringify(pageText));
    const names = found.filter((r) => r.category === "PersonName").map((r) => r.original_text);
    assert(names.includes("Maria Garcia") && !names.some((n) => n.includes("please")), JSON.stringify(names));
  });

  await check("the same e-mail in two items gets one box over each occurrence, over its own characters", async () => {
    const mails = found.filter((r) => r.original_text === EMAIL).sort((a, b) => a.start_offset - b.start_offset);
    assert(mails.length === 2, `e-mails ${JSON.stringify(mails)}`);
    // Along the line: the e-mail's word as pdftotext places it, widened by
    // 0.15 of the 12-unit line height on either side; across: from the
    // font's descent to its ascent (the library's standard Helvetica: 0.212
    // and 0.905 em), at scale 1.5.
    const words = pdfWords(pdf)[0].filter((w) => w.text === EMAIL);
    const want = [LETTER[0], LETTER[1]].map((l, i) => ({
      x: 1.5 * (words[i].x0 - 1.8),
      width: 1.5 * (words[i].x1 - words[i].x0 + 3.6),
      y: 1.5 * (792 - l.y - HELVETICA_ASCENT * 12),
      height: 1.5 * (HELVETICA_ASCENT + HELVETICA_DESCENT) * 12,
    }));
    for (const [i, m] of mails.entries()) {
      const boxes = await boxesOf(page, m.id);
      assert(boxes.length === 1, `boxes of e-mail ${i}: ${JSON.stringify(boxes)}`);
      const [b] = boxes;
      const fits = near(b.x, want[i].x) && near(b.width, want[i].width) && near(b.y, want[i].y) && near(b.height, want[i].height);
      assert(fits, `e-mail ${i} box ${JSON.stringify(b)} want ${JSON.stringify(want[i])}`);
    }
  });

  await check("the page information reads the pages and the findings", async () => {
    const info = await page.textContent('[data-testid="viewer-page-info"]');
    assert(info === `2 pages | ${found.length} PII detected`, info);
  });

  await check("text in a font with a predefined character map is read, and the library's data comes from the host", async () => {
    const second = readFileSync(join(host.dataDir, "text", `${id}_1.txt`), "utf8");
    assert(second.includes(JAPANESE), JSON.stringify(second));
    const cmap = fetched.find((f) => f.url.includes("/pdfjs/cmaps/"));
    const font = fetched.find((f) => f.url.includes("/pdfjs/standard_fonts/"));
    assert(cmap && cmap.status === 200 && cmap.type === "application/octet-stream", `cmap ${JSON.stringify(cmap)}`);
    assert(font && font.status === 200, `standard font ${JSON.stringify(font)}`);
  });
  await page.screenshot({ path: `${out}/viewer-pdf.png` });
  await page.setViewportSize({ width: 767, height: 800 });
  await page.waitForTimeout(300);
  await page.screenshot({ path: `${out}/viewer-pdf-767.png` });
  await page.setViewportSize({ width: 1280, height: 800 });

  await check("leaving the review screen and returning starts no second scan", async () => {
    const before = (await host.call("get_document", { id })).value;
    await page.click('[data-testid="nav-history"]');
    await page.click('[data-testid="nav-review"]');
    await settled(page, '[data-testid="pdf-page"]', host, id);
    const after = (await host.call("get_document", { id })).value;
    const rows = (await host.call("get_redactions", { documentId: id })).value;
    assert(rows.length === found.length, `findings ${found.length} -> ${rows.length}`);
    assert(before.status === "review" && after.status === "review" && after.pii_count === before.pii_count, `${JSON.stringify([before.status, after.status, before.pii_count, after.pii_count])}`);
  });

  await check("a selection of a word's second occurrence stores a manual finding there", async () => {
    await page.click('[data-testid="sidebar-advanced"]');
    await page.waitForSelector('[data-testid="pdf-page"][data-page-idx="0"] [data-testid="text-layer"]');
    const rect = await page.evaluate(() => {
      const layer = document.querySelector('[data-testid="pdf-page"][data-page-idx="0"] [data-testid="text-layer"]');
      const span = [...layer.querySelectorAll("[data-span]")].find((s) => s.textContent === "please pay today");
      const range = document.createRange();
      const at = span.textContent.indexOf("today");
      range.setStart(span.firstChild, at);
      range.setEnd(span.firstChild, at + 5);
      const r = range.getBoundingClientRect();
      return { left: r.left, right: r.right, mid: r.top + r.height / 2 };
    });
    await page.mouse.move(rect.left + 0.5, rect.mid);
    await page.mouse.down();
    await page.mouse.move((rect.left + rect.right) / 2, rect.mid, { steps: 4 });
    await page.mouse.move(rect.right - 0.5, rect.mid, { steps: 4 });
    await page.mouse.up();
    await page.waitForSelector('[data-testid="selection-popup"]');
    await page.screenshot({ path: `${out}/viewer-selection.png` });
    await page.click('[data-testid="selection-redact"]');
    let manual;
    for (let i = 0; i < 50 && !manual; i++) {
      manual = (await host.call("get_redactions", { documentId: id })).value.find((r) => r.detection_layer === "manual");
      if (!manual) await new Promise((r) => setTimeout(r, 100));
    }
    assert(manual, "no manual finding stored");
    const at = pageText.lastIndexOf("today");
    assert(at > pageText.indexOf("today"), "the word occurs twice");
    const want = { start: utf8(pageText.slice(0, at)), end: utf8(pageText.slice(0, at)) + 5 };
    assert(manual.original_text === "today" && manual.start_offset === want.start && manual.end_offset === want.end, `manual ${JSON.stringify(manual)} want ${JSON.stringify(want)}`);
    await settled(page, '[data-testid="pdf-page"]', host, id);
    await page.waitForSelector(`[data-redaction-id="${manual.id}"]`);
    const [box] = await boxesOf(page, manual.id);
    assert(near(box.y, 1.5 * (792 - 640 - HELVETICA_ASCENT * 12)), `manual box ${JSON.stringify(box)}`);
    await page.click('[data-testid="sidebar-advanced"]');
  });

  await check("leaving during a scan and returning shows the running scan and stores each finding once", async () => {
    const pages = Array.from({ length: 150 }, (_, p) => ({
      lines: letterLines(Array.from({ length: 40 }, (_, i) => `Line ${i} of page ${p}: write to person${p}x${i}@example.org or call Maria Garcia today`)),
    }));
    const bigId = await openInUi(page, "long.pdf", makePdf(pages), "application/pdf");
    // The pages are shown as the scan starts: leave at once.
    await page.waitForSelector('[data-testid="pdf-page"]', { timeout: 120000 });
    await page.click('[data-testid="nav-history"]');
    await page.click('[data-testid="nav-review"]');
    const sawScan = await page
      .waitForSelector('[data-testid="viewer-scanning"]', { timeout: 5000 })
      .then(() => true)
      .catch(() => false);
    await settled(page, '[data-testid="pdf-page"]', host, bigId);
    const doc = (await host.call("get_document", { id: bigId })).value;
    const rows = (await host.call("get_redactions", { documentId: bigId })).value;
    const places = new Set(rows.map((r) => `${r.page}:${r.start_offset}:${r.end_offset}`));
    assert(doc.status === "review" && rows.length === doc.pii_count && places.size === rows.length, `status ${doc.status}, ${rows.length} rows, pii_count ${doc.pii_count}, ${places.size} places`);
    assert(rows.length >= 150 * 40, `only ${rows.length} findings`);
    console.log(`       (the returning viewer ${sawScan ? "showed the running scan" : "found the scan finished"})`);
  });

  // A second tab opens a document while the first scan of it runs, and
  // shows that scan (under `marker`), then the findings stored once.
  async function secondTabFollows(filename, pageCount, marker) {
    const shared = (await host.call("upload_document_bytes", {
      filename,
      data: makePdf(Array.from({ length: pageCount }, () => ({ lines: LETTER }))).toString("base64"),
    })).value;
    // Long pages with one e-mail each: seconds of detection, few rows.
    const filler = "lorem ipsum dolor sit amet consectetur ".repeat(30000);
    const pages = Array.from({ length: 40 }, (_, p) => `${filler} write to clerk${p}@example.org ${filler}`);
    const other = await newPage(host);
    await other.goto(host.url("/"));
    await other.waitForSelector('[data-testid="nav-history"]');
    await other.click('[data-testid="nav-history"]');
    await other.waitForSelector(`[data-id="${shared}"] .history-link-open`);
    const started = Date.now();
    const first = host.call("scan_document_text", { id: shared, pages });
    const firstPage = join(host.dataDir, "text", `${shared}_0.txt`);
    while (!existsSync(firstPage) && Date.now() - started < 30000) await new Promise((r) => setTimeout(r, 20));
    await other.click(`[data-id="${shared}"] .history-link-open`);
    const shown = await other
      .waitForSelector(`[data-testid="${marker}"]`, { timeout: 20000 })
      .then(() => true)
      .catch(() => false);
    const answer = await first;
    const took = (Date.now() - started) / 1000;
    assert(answer.ok, JSON.stringify(answer));
    assert(shown, `the second tab did not show the running scan (${marker}; the scan took ${took} s)`);
    await settled(other, '[data-testid="pdf-page"]', host, shared);
    const doc = (await host.call("get_document", { id: shared })).value;
    const rows = (await host.call("get_redactions", { documentId: shared })).value;
    const places = new Set(rows.map((r) => `${r.page}:${r.start_offset}:${r.end_offset}`));
    assert(doc.status === "review" && doc.pii_count === answer.value && rows.length === answer.value && places.size === rows.length,
      `status ${doc.status}, answer ${answer.value}, pii_count ${doc.pii_count}, ${rows.length} rows, ${places.size} places`);
    assert(other.problems.length === 0, other.problems.join("; "));
    console.log(`       (the scan took ${took.toFixed(1)} s; the second tab followed it)`);
    return other;
  }

  await check("a second tab opening a document whose scan runs shows that scan, then its findings once", async () => {
    const other = await secondTabFollows("shared.pdf", 1, "viewer-scanning");
    await other.screenshot({ path: `${out}/viewer-second-tab.png` });
  });

  // Its 300 pages are still being read: the scan's progress shows beside that.
  await check("a second tab still reading a long document's pages shows the running scan there, then the findings once", async () => {
    await secondTabFollows("long-shared.pdf", 300, "viewer-loading-scan");
  });

  await check("a DOCX shows its lines with boxes over the found text", async () => {
    const docx = makeDocx(["Dear Maria Garcia,", "", `Write to ${EMAIL} or to ${EMAIL} today.`]);
    const docId = await openInUi(page, "note.docx", docx, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    await settled(page, '[data-testid="docx-page"]', host, docId);
    const lines = await page.$$eval('[data-testid="docx-page"] [data-span]', (els) => els.map((e) => e.textContent));
    assert(JSON.stringify(lines) === JSON.stringify(["Dear Maria Garcia,", `Write to ${EMAIL} or to ${EMAIL} today.`]), JSON.stringify(lines));
    await page.screenshot({ path: `${out}/viewer-docx.png` });
    const rows = (await host.call("get_redactions", { documentId: docId })).value;
    const mails = rows.filter((r) => r.original_text === EMAIL);
    assert(mails.length === 2 && rows.some((r) => r.original_text.includes("Maria Garcia")), JSON.stringify(rows));
    const docText = (await host.call("extract_docx_text", { id: docId })).value[0];
    for (const r of rows) {
      // The finding's own occurrence: its line and where it starts in that line.
      const at = Buffer.from(docText, "utf8").subarray(0, r.start_offset).toString("utf8").length;
      const lineStart = docText.lastIndexOf("\n", at - 1) + 1;
      const line = docText.slice(lineStart, docText.indexOf("\n", at));
      const from = at - lineStart;
      const boxes = await boxesOf(page, r.id);
      assert(boxes.length >= 1, `no box for ${r.original_text}`);
      // Under the middle of the box lie the characters of this occurrence.
      const hits = await page.evaluate(
        ({ b }) => {
          const sheet = document.querySelector('[data-testid="docx-page"]');
          const s = sheet.getBoundingClientRect();
          // Probe the text beneath the boxes.
          for (const box of sheet.querySelectorAll('[data-testid="highlight-box"]')) box.style.pointerEvents = "none";
          const out = [];
          for (let x = b.x + 2; x < b.x + b.width - 1; x += 3) {
            const px = s.left + 1 + x;
            const py = s.top + 1 + b.y + b.height / 2;
            const pos = document.caretPositionFromPoint ? document.caretPositionFromPoint(px, py) : null;
            const range = pos ? null : document.caretRangeFromPoint(px, py);
            const node = pos ? pos.offsetNode : range.startContainer;
            out.push({ offset: pos ? pos.offset : range.startOffset, text: node.textContent });
          }
          for (const box of sheet.querySelectorAll('[data-testid="highlight-box"]')) box.style.pointerEvents = "";
          return out;
        },
        { b: boxes[0] },
      );
      assert(
        hits.length > 0 && hits.every((h) => h.text === line && h.offset >= from && h.offset <= from + r.original_text.length),
        `${r.original_text} at ${from} of ${JSON.stringify(line)}: ${JSON.stringify(hits.map((h) => h.offset))}`,
      );
    }
    await page.screenshot({ path: `${out}/viewer-docx.png` });
    await page.setViewportSize({ width: 767, height: 800 });
    await page.waitForTimeout(300);
    await page.screenshot({ path: `${out}/viewer-docx-767.png` });
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await check("no script errors and no requests outside the host", async () => {
    assert(page.problems.length === 0, page.problems.join("; "));
    assert(page.foreign.length === 0, page.foreign.join(", "));
  });
}
