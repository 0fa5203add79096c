// A box covers its finding, not the whole text item: documents that write
// a line as one item (office-suite output, kerned and justified lines,
// embedded TrueType fonts) are scanned, approved and flattened through the
// interface; word by word against pdftotext -bbox of the source, every
// approved word is dark in the export, the other words of its lines stay
// readable and no other word is darkened. The review's highlights stand over
// the finding's own words. Letter-spaced and closely set letters hold
// findings the scan does not see: they are added by selecting their text on
// the page, as a user does.
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { lineLetters, SELECTED } from "../line-fixtures.mjs";
import { checkWordBoxes, classifyWords, pdfWords } from "../word-checks.mjs";

const sel = (id) => `[data-testid="${id}"]:visible`;

async function waitFor(fn, what, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** The words a finding's text stands for: a text whose letters the page shows set apart counts as its words. */
const wordsOf = (name, text) => SELECTED[name]?.find((s) => s.text === text)?.words ?? text;

/** The approved texts of a document by page index, as words. */
const textsByPage = (name, rows) => rows.reduce((acc, r) => ((acc[r.page] ??= []).push(wordsOf(name, r.original_text)), acc), {});

/**
 * Selects `text` on page `pageIdx` with the mouse (within one line, across
 * the line's runs) and stores it with the selection's "Redact".
 */
async function selectAndRedact(page, host, docId, pageIdx, text) {
  const before = (await host.call("get_redactions", { documentId: docId })).value.length;
  const pageSel = `[data-testid="pdf-page"][data-page-idx="${pageIdx}"]`;
  await page.locator(pageSel).scrollIntoViewIfNeeded();
  await page.waitForSelector(`${pageSel}[data-painted="true"] [data-testid="text-layer"] [data-span]`);
  const rect = await page.evaluate(
    ({ pageSel, text }) => {
      const spans = [...document.querySelectorAll(`${pageSel} [data-testid="text-layer"] [data-span]`)];
      const charBox = (el, at) => {
        const r = document.createRange();
        r.setStart(el.firstChild, at);
        r.setEnd(el.firstChild, at + 1);
        return r.getBoundingClientRect();
      };
      for (let i = 0; i < spans.length; i++) {
        let joined = "";
        for (let j = i; j < spans.length; j++) {
          joined += spans[j].textContent;
          const at = joined.indexOf(text);
          if (at >= spans[i].textContent.length) break;
          if (at < 0) continue;
          const end = at + text.length - (joined.length - spans[j].textContent.length);
          spans[i].scrollIntoView({ block: "center" });
          const a = charBox(spans[i], at);
          const b = charBox(spans[j], end - 1);
          return { x0: a.left, x1: b.right, y: (a.top + a.bottom) / 2 };
        }
      }
      return null;
    },
    { pageSel, text },
  );
  if (!rect) throw new Error(`"${text}" is not on page ${pageIdx + 1}`);
  await page.mouse.move(rect.x0 + 0.5, rect.y);
  await page.mouse.down();
  await page.mouse.move((rect.x0 + rect.x1) / 2, rect.y, { steps: 4 });
  await page.mouse.move(rect.x1 - 0.5, rect.y, { steps: 4 });
  await page.mouse.up();
  await page.waitForSelector('[data-testid="selection-popup"]', { timeout: 5000 }).catch(async (err) => {
    const got = await page.evaluate(() => String(window.getSelection()));
    throw new Error(`no "Redact" for "${text}" (selected ${JSON.stringify(got)}, at ${JSON.stringify(rect)}): ${err.message.split("\n")[0]}`);
  });
  await page.click('[data-testid="selection-redact"]');
  const rows = await waitFor(async () => {
    const r = (await host.call("get_redactions", { documentId: docId })).value;
    return r.length > before ? r : null;
  }, `the finding "${text}"`);
  const added = rows.find((r) => r.detection_layer === "manual" && r.page === pageIdx && r.original_text === text);
  if (!added) throw new Error(`selected "${text}", stored ${JSON.stringify(rows.slice(before).map((r) => r.original_text))}`);
}

export default async function wordBoxSuite({ startHost, newPage, check, assert, out }) {
  // The host opens exported files through xdg-open: a stand-in that does nothing.
  const bin = mkdtempSync(join(tmpdir(), "tarnel-opener-"));
  writeFileSync(join(bin, "xdg-open"), "#!/bin/sh\nexit 0\n");
  chmodSync(join(bin, "xdg-open"), 0o755);
  const savedPath = process.env.PATH;
  process.env.PATH = `${bin}:${savedPath}`;
  try {
    await letters({ startHost, newPage, check, assert, out });
  } finally {
    process.env.PATH = savedPath;
    rmSync(bin, { recursive: true, force: true });
  }
}

async function letters({ startHost, newPage, check, assert, out }) {
  const host = await startHost();
  const page = await newPage(host);
  const only = (process.env.WORDS_ONLY ?? "").split(",").filter(Boolean);
  for (const [name, bytes] of Object.entries(lineLetters()).filter(([n]) => !only.length || only.some((o) => n.includes(o)))) {
    writeFileSync(join(out, `words-${name}`), bytes);
    let docId = "";
    let rows = [];

    await check(`${name}: the review highlights only each finding's words`, async () => {
      await page.goto(host.url("/"));
      await page.waitForSelector('[data-testid="upload-view"]');
      await page.setInputFiles('[data-testid="upload-input"]', { name, mimeType: "application/pdf", buffer: bytes });
      await page.waitForSelector('[data-testid="review-view"]');
      await page.waitForSelector(sel("sidebar-row"), { timeout: 60000 });
      docId = await page.getAttribute('[data-testid="review-view"]', "data-document-id");
      rows = (await host.call("get_redactions", { documentId: docId })).value;
      const selected = SELECTED[name] ?? [];
      assert(selected.length || rows.some((r) => r.original_text === "peggy.quigley@example.org"), `findings: ${rows.map((r) => r.original_text).join(", ")}`);
      if (selected.length) {
        await page.click(sel("sidebar-advanced"));
        for (const { page: at, text } of selected) await selectAndRedact(page, host, docId, at, text);
        await page.click(sel("sidebar-advanced"));
        rows = (await host.call("get_redactions", { documentId: docId })).value;
        // The highlights of each page a finding was selected on.
        for (const at of [...new Set(selected.map((s) => s.page))].reverse()) {
          await page.locator(`[data-testid="pdf-page"][data-page-idx="${at}"]`).evaluate((el) => el.scrollIntoView({ block: "start" }));
          await page.waitForSelector(`[data-testid="pdf-page"][data-page-idx="${at}"][data-painted="true"] [data-testid="highlight-box"]`);
          await page.screenshot({ path: `${out}/words-${name}-review-page${at + 1}.png` });
        }
      }
      // The first page's boxes, in CSS pixels of the page (1.5 per point).
      await page.waitForSelector('[data-testid="pdf-page"][data-page-idx="0"][data-painted="true"] [data-testid="highlight-box"]');
      const boxes = await page.$$eval('[data-testid="pdf-page"][data-page-idx="0"] [data-testid="highlight-box"]', (els) =>
        els.map((el) => ({ id: el.dataset.redactionId, x: el.offsetLeft, y: el.offsetTop, w: el.offsetWidth, h: el.offsetHeight })),
      );
      const words = pdfWords(bytes)[0];
      const mine = rows.filter((r) => r.page === 0);
      for (const r of mine) {
        const kind = classifyWords(words, [wordsOf(name, r.original_text)]);
        const own = words.filter((_, k) => kind[k] === "approved");
        if (!own.length) continue;
        const x0 = 1.5 * Math.min(...own.map((w) => w.x0));
        const x1 = 1.5 * Math.max(...own.map((w) => w.x1));
        const box = boxes.filter((b) => b.id === r.id);
        assert(box.length > 0, `no box for ${r.original_text}`);
        const left = Math.min(...box.map((b) => b.x));
        const right = Math.max(...box.map((b) => b.x + b.w));
        // Over the words, and no further than the padding (with its border) beyond them.
        const slack = 0.3 * 1.5 * 12 + 3;
        assert(left <= x0 + 1 && right >= x1 - 1, `${r.original_text}: box ${left}..${right} does not cover ${x0.toFixed(1)}..${x1.toFixed(1)}`);
        assert(left >= x0 - slack && right <= x1 + slack, `${r.original_text}: box ${left}..${right} reaches beyond ${x0.toFixed(1)}..${x1.toFixed(1)}`);
      }
      await page.screenshot({ path: `${out}/words-${name}-review.png` });
    });

    await check(`${name}: the flattened export covers the approved words and leaves the rest readable`, async () => {
      await page.click(sel("sidebar-approve-all"));
      await waitFor(async () => (await host.call("get_redactions", { documentId: docId })).value.every((r) => r.status === "approved"), "approvals");
      await page.waitForSelector(`${sel("sidebar-export")}:not([disabled])`);
      await page.click(sel("sidebar-export"));
      await page.waitForSelector(`[data-testid="export-toast"], ${sel("sidebar-message")}`, { timeout: 120000 });
      assert((await page.locator(sel("sidebar-message")).count()) === 0, "the export gave a message");
      const doc = (await host.call("get_document", { id: docId })).value;
      const kept = join(out, `words-${name.replace(/\.pdf$/, "")}_redacted.pdf`);
      copyFileSync(doc.clean_path, kept);
      execFileSync("pdftoppm", ["-r", "72", "-png", kept, kept.replace(/\.pdf$/, "")]);
      rows = (await host.call("get_redactions", { documentId: docId })).value;
      const result = await checkWordBoxes(doc.clean_path, bytes, textsByPage(name, rows), { darkened: true });
      console.log(
        `       ${result.covered} approved words dark, ${result.readable} of ${result.others} other words on their lines readable, ${result.nearby} other words touched (at most ${(100 * result.darkest).toFixed(1)}% of one darkened)`,
      );
      assert(result.problems.length === 0, result.problems.join("; "));
      if (await page.locator('[data-testid="export-toast-close"]').count()) await page.click('[data-testid="export-toast-close"]');
    });
  }
}
