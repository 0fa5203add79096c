// Review and export through the interface, proven by the exported files:
// a PDF with a repeated e-mail in two items, descenders and rotated runs is
// approved and flattened (no text left, one JPEG per page, every approved
// finding's glyphs dark; labelled white boxes in the label style); an
// uncovered approved finding is refused with its message; a rejected finding
// stays readable after a new export; every page of a six-page report is its
// own page in the export; a page without text is named in the review and
// exported as it is; a DOCX gets its replacements. In a narrow window the
// export notice leaves the bottom bar free; without a desktop the notice and
// View Clean say the file could not be opened, and where it is.
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { checkDocx, checkFlattened, checkPageIdentity } from "../export-checks.mjs";
import { LETTER_COVERED, LETTER_PAGES, longReport, makeDocx, makePdf, REPORT_COVERED, REPORT_PAGES } from "../export-fixtures.mjs";
import { textPdf } from "../pdfdoc.mjs";

const sel = (id) => `[data-testid="${id}"]:visible`;

// Uploads through the page's file field and waits until the review lists
// the scan's findings.
async function openForReview(page, host, name, bytes, mimeType) {
  await page.goto(host.url("/"));
  await page.waitForSelector('[data-testid="upload-view"]');
  await page.setInputFiles('[data-testid="upload-input"]', { name, mimeType, buffer: bytes });
  await page.waitForSelector('[data-testid="review-view"]');
  await page.waitForSelector(sel("sidebar-row"), { timeout: 60000 });
  return page.getAttribute('[data-testid="review-view"]', "data-document-id");
}

// The approved texts of a document, per page index.
async function approvedTexts(host, documentId) {
  const out = [];
  for (const r of await redactions(host, documentId)) if (r.status === "approved") (out[r.page] ??= []).push(r.original_text);
  return out;
}

// Approve All, Export Clean; answers the exported file's path.
async function approveAndExport(page, host, documentId, assert) {
  await page.click(sel("sidebar-approve-all"));
  await waitFor(async () => (await redactions(host, documentId)).every((r) => r.status === "approved"), "approvals");
  await page.waitForSelector(`${sel("sidebar-export")}:not([disabled])`);
  await exportAndWait(page);
  const message = await page.locator(sel("sidebar-message")).count();
  assert(message === 0, `export message: ${message && (await page.textContent(sel("sidebar-message")))}`);
  return (await host.call("get_document", { id: documentId })).value.clean_path;
}

async function redactions(host, documentId) {
  const r = await host.call("get_redactions", { documentId });
  if (!r.ok) throw new Error(r.error);
  return r.value;
}

async function waitFor(fn, what, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Runs one export and waits for its end: the notice (closed first) or the
// message box.
async function exportAndWait(page) {
  if (await page.locator('[data-testid="export-toast-close"]').count()) await page.click('[data-testid="export-toast-close"]');
  await page.click(sel("sidebar-export"));
  await page.waitForSelector(`[data-testid="export-toast"], ${sel("sidebar-message")}`, { timeout: 120000 });
  await page.waitForSelector(`${sel("sidebar-export")}:has-text("Export Clean")`, { timeout: 120000 });
}

export default async function exportSuite({ startHost, newPage, check, assert, out }) {
  // The host opens exported files through xdg-open: a stand-in records them,
  // or, while `no-desktop` exists, answers as xdg-open does without a
  // desktop (3: no method available).
  const bin = mkdtempSync(join(tmpdir(), "tarnel-opener-"));
  const opened = join(bin, "opened.txt");
  const noDesktop = join(bin, "no-desktop");
  writeFileSync(opened, "");
  writeFileSync(
    join(bin, "xdg-open"),
    `#!/bin/sh\n[ -e '${noDesktop}' ] && exit 3\nprintf '%s\\n' "$1" >> '${opened}'\n`,
  );
  chmodSync(join(bin, "xdg-open"), 0o755);
  const savedPath = process.env.PATH;
  process.env.PATH = `${bin}:${savedPath}`;
  try {
    const letter = makePdf(LETTER_PAGES);
    writeFileSync(join(out, "export-letter.pdf"), letter);
    const host = await startHost();
    const page = await newPage(host);
    let docId = "";
    let exported = "";

    await check("a PDF opens for review with its findings grouped, nothing approved yet", async () => {
      docId = await openForReview(page, host, "letter.pdf", letter, "application/pdf");
      const rows = await redactions(host, docId);
      for (const t of LETTER_COVERED.flat()) assert(rows.some((r) => r.original_text === t), `no finding ${t}`);
      assert(rows.filter((r) => r.original_text === "peggy.quigley@example.org").length === 2, "the repeated e-mail is two findings");
      const shown = await page.locator(sel("sidebar-row")).count();
      assert(shown === rows.length, `${shown} rows shown for ${rows.length} findings`);
      assert((await page.textContent(sel("sidebar-approved"))) === "0 approved", "approved counter");
      assert(await page.locator(sel("sidebar-export")).isDisabled(), "export disabled with nothing approved");
      await page.screenshot({ path: `${out}/export-review-wide.png` });
    });

    await check("Approve All, Export Clean: a flattened PDF with every finding burnt in", async () => {
      await page.click(sel("sidebar-approve-all"));
      await waitFor(async () => (await redactions(host, docId)).every((r) => r.status === "approved"), "approvals");
      await page.waitForSelector(`${sel("sidebar-export")}:not([disabled])`);
      await exportAndWait(page);
      const message = await page.locator(sel("sidebar-message")).count();
      assert(message === 0, `export message: ${message && (await page.textContent(sel("sidebar-message")))}`);
      const toast = await page.textContent('[data-testid="export-toast-file"]');
      assert(toast === "letter_redacted.pdf", `notice shows ${toast}`);
      const doc = (await host.call("get_document", { id: docId })).value;
      exported = doc.clean_path;
      assert(basename(exported) === "letter_redacted.pdf" && doc.status === "complete", JSON.stringify(doc));
      await waitFor(() => readFileSync(opened, "utf8").includes(exported), "the file to be opened");
      copyFileSync(exported, join(out, "export-letter_redacted.pdf"));
      execFileSync("pdftoppm", ["-r", "72", "-png", exported, join(out, "export-letter_redacted")]);
      const problems = await checkFlattened(exported, letter, { covered: LETTER_COVERED });
      assert(problems.length === 0, problems.join("; "));
      await page.screenshot({ path: `${out}/export-done-wide.png` });
    });

    await check("label style: white boxes carrying their labels", async () => {
      await page.evaluate(() => localStorage.setItem("tarnel_redaction_style", "text_replace"));
      await exportAndWait(page);
      execFileSync("pdftoppm", ["-r", "72", "-png", "-f", "1", "-l", "1", exported, join(out, "export-letter_labels")]);
      const problems = await checkFlattened(exported, letter, { covered: LETTER_COVERED, style: "text_replace" });
      assert(problems.length === 0, problems.join("; "));
      await page.evaluate(() => localStorage.removeItem("tarnel_redaction_style"));
    });

    await check("an approved finding that is on no page is refused before anything is written", async () => {
      const added = await host.call("add_manual_redaction", {
        documentId: docId,
        page: 0,
        startOffset: -1,
        endOffset: 0,
        originalText: "Not On This Page",
        replacement: "[REDACTED]",
        category: "PersonName",
      });
      assert(added.ok, JSON.stringify(added));
      assert((await host.call("update_redaction", { id: added.value, status: "approved" })).ok, "approve");
      // Back to the review screen: a new viewer reads the stored findings.
      await page.click('[data-testid="nav-upload"]');
      await page.click('[data-testid="nav-review"]');
      await page.waitForSelector(`${sel("sidebar-row")}[data-id="${added.value}"]`);
      const before = readFileSync(exported);
      rmSync(exported);
      await exportAndWait(page);
      const text = await page.textContent(sel("sidebar-message"));
      assert(
        text === "1 approved redaction could not be found on page 1. Nothing was exported: reject or correct it, then export again.",
        `message: ${text}`,
      );
      let written = true;
      try {
        readFileSync(exported);
      } catch {
        written = false;
      }
      assert(!written, "a file was written");
      writeFileSync(exported, before);
      await page.click(`${sel("sidebar-row")}[data-id="${added.value}"] [data-testid="sidebar-reject"]`);
      await waitFor(async () => (await redactions(host, docId)).find((r) => r.id === added.value)?.status === "rejected", "rejection");
      await page.screenshot({ path: `${out}/export-refused-wide.png` });
    });

    await check("a finding rejected after an export stays readable in the next one", async () => {
      const rows = await redactions(host, docId);
      const phone = rows.find((r) => r.original_text === "+1 415 555 0199");
      await page.click(`${sel("sidebar-row")}[data-id="${phone.id}"] [data-testid="sidebar-reject"]`);
      await waitFor(async () => (await redactions(host, docId)).find((r) => r.id === phone.id).status === "rejected", "rejection");
      await exportAndWait(page);
      assert((await page.locator(sel("sidebar-message")).count()) === 0, "no message");
      const problems = await checkFlattened(exported, letter, { covered: { 0: LETTER_COVERED[0] }, visible: { 1: LETTER_COVERED[1] } });
      assert(problems.length === 0, problems.join("; "));
    });

    await check("narrow window: the bottom sheet opens on a tap and exports the same way", async () => {
      await page.setViewportSize({ width: 767, height: 800 });
      await page.waitForSelector(sel("sidebar-sheet"));
      await page.click(sel("sidebar-sheet-handle"));
      await page.waitForFunction(() => {
        const s = document.querySelector('[data-testid="sidebar-sheet"]');
        return s && s.classList.contains("sidebar-sheet-expanded") && s.getBoundingClientRect().bottom <= window.innerHeight - 63;
      });
      await page.waitForTimeout(400);
      await page.screenshot({ path: `${out}/export-sheet-767.png` });
      await exportAndWait(page);
      assert((await page.locator(sel("sidebar-message")).count()) === 0, "no message");
      await page.setViewportSize({ width: 1280, height: 800 });
    });

    await check("narrow window: the export notice sits above the bottom bar, whose buttons take their taps", async () => {
      // The notice of an export made in the wide window stays up across sizes.
      await exportAndWait(page);
      for (const width of [767, 390]) {
        await page.setViewportSize({ width, height: 800 });
        await page.waitForTimeout(400);
        const toast = await page.locator('[data-testid="export-toast"]').boundingBox();
        const bar = await page.locator('[data-testid="bottom-bar"]').boundingBox();
        const handle = await page.locator(sel("sidebar-sheet-handle")).boundingBox();
        assert(toast && bar && toast.y + toast.height <= bar.y, `notice ${JSON.stringify(toast)} over the bar ${JSON.stringify(bar)}`);
        assert(handle && toast.y + toast.height <= handle.y, `notice ${JSON.stringify(toast)} over the sheet ${JSON.stringify(handle)}`);
        await page.screenshot({ path: `${out}/export-notice-${width}.png` });
        // Each tap lands on its button while the notice stays up.
        for (const view of ["entities", "history", "settings", "upload", "review"]) {
          await page.click(`[data-testid="bar-${view}"]`, { timeout: 5000 });
          const shown = await page.getAttribute('[data-testid="app-shell"]', "data-view");
          assert(shown === view, `${width} px: a tap on ${view} shows ${shown}`);
          assert(await page.locator('[data-testid="export-toast"]').isVisible(), `${width} px: notice gone after ${view}`);
        }
      }
      await page.setViewportSize({ width: 1280, height: 800 });
    });

    await check("without a desktop, the export's opening and View Clean say so, with where the file is", async () => {
      writeFileSync(noDesktop, "");
      try {
        await exportAndWait(page);
        const expected = `It could not be opened here: no program is available to open it (xdg-open exited with 3). The file is at ${exported}`;
        await page.waitForSelector('[data-testid="export-toast-open-failed"]', { timeout: 10000 });
        const said = await page.textContent('[data-testid="export-toast-open-failed"]');
        assert(said === expected, `notice: ${said}`);
        assert((await page.locator(sel("sidebar-message")).count()) === 0, "the export itself went through");
        await page.screenshot({ path: `${out}/export-open-failed-wide.png` });
        await page.click('[data-testid="nav-history"]');
        await page.click(`[data-id="${docId}"] >> text=View Clean`);
        await page.waitForSelector('[data-testid="history-open-failed"]', { timeout: 10000 });
        const history = await page.textContent('[data-testid="history-open-failed"]');
        assert(
          history === `The export could not be opened: no program is available to open it (xdg-open exited with 3). The file is at ${exported}`,
          `history: ${history}`,
        );
        const answer = await host.call("open_file", { path: exported });
        assert(!answer.ok && answer.error === "Failed to open file: no program is available to open it (xdg-open exited with 3)", JSON.stringify(answer));
        await page.screenshot({ path: `${out}/export-open-failed-history.png` });
      } finally {
        rmSync(noDesktop, { force: true });
      }
      await page.click('[data-testid="nav-review"]');
      await page.waitForSelector(sel("sidebar-row"));
    });

    await check("a six-page report: every exported page is its own source page, no two page images alike", async () => {
      const bytes = makePdf(REPORT_PAGES);
      const source = join(out, "export-report.pdf");
      writeFileSync(source, bytes);
      const id = await openForReview(page, host, "report.pdf", bytes, "application/pdf");
      const path = await approveAndExport(page, host, id, assert);
      assert(basename(path) === "report_redacted.pdf", path);
      copyFileSync(path, join(out, "export-report_redacted.pdf"));
      const problems = [
        ...(await checkFlattened(path, bytes, { covered: REPORT_COVERED })),
        ...(await checkPageIdentity(path, source, { covered: await approvedTexts(host, id) })),
      ];
      assert(problems.length === 0, problems.join("; "));
    });

    await check("a 30-page report drawn in page workers and on the page: every exported page is its own, no two alike", async () => {
      const long = longReport(30);
      const bytes = makePdf(long.pages);
      const source = join(out, "export-long-report.pdf");
      writeFileSync(source, bytes);
      const logged = [];
      const onConsole = (m) => logged.push(m.text());
      page.on("console", onConsole);
      const id = await openForReview(page, host, "long-report.pdf", bytes, "application/pdf");
      const path = await approveAndExport(page, host, id, assert);
      page.off("console", onConsole);
      assert(logged.some((t) => /Pages are drawn in up to [1-9] workers/.test(t)), `no page workers: ${logged.filter((t) => t.includes("drawn")).join(" | ")}`);
      const problems = [
        ...(await checkFlattened(path, bytes, { covered: long.covered })),
        ...(await checkPageIdentity(path, source, { covered: await approvedTexts(host, id) })),
      ];
      assert(problems.length === 0, problems.join("; "));
    });

    await check("a page without text: the review says so, and the export keeps the page as it is", async () => {
      const bytes = textPdf([
        "Dear Ann,\nplease write to ann.lee@example.com today.\nThe minutes of the last meeting follow on the next pages.",
        { image: true },
        "Regards,\n\n\nthe secretary of the board",
      ]);
      const source = join(out, "export-scan.pdf");
      writeFileSync(source, bytes);
      const id = await openForReview(page, host, "scan.pdf", bytes, "application/pdf");
      const notice = await page.textContent(sel("viewer-no-text"));
      assert(
        notice === "1 page has no text (a scan or an image): it cannot be checked for personal data or redacted here. Export Clean needs at least one approved finding; an export keeps this page as it is.",
        `notice: ${notice}`,
      );
      assert((await page.textContent(sel("viewer-page-info"))).startsWith("3 pages |"), "page information");
      await page.screenshot({ path: `${out}/export-no-text-wide.png` });
      await page.setViewportSize({ width: 767, height: 800 });
      await page.waitForTimeout(400);
      assert(await page.locator(sel("viewer-no-text")).isVisible(), "notice hidden in the narrow window");
      await page.screenshot({ path: `${out}/export-no-text-767.png` });
      await page.setViewportSize({ width: 1280, height: 800 });
      const path = await approveAndExport(page, host, id, assert);
      copyFileSync(path, join(out, "export-scan_redacted.pdf"));
      const problems = [
        ...(await checkFlattened(path, bytes, { covered: [["ann.lee@example.com"]] })),
        ...(await checkPageIdentity(path, source, { covered: await approvedTexts(host, id) })),
      ];
      assert(problems.length === 0, problems.join("; "));
    });

    await check("a DOCX export holds the replacements and none of the original texts", async () => {
      const docx = makeDocx(["Dear client,", "please write to peggy.quigley@example.org or call +1 415 555 0199.", "Regards"]);
      const id = await openForReview(page, host, "memo.docx", docx, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
      await page.click(sel("sidebar-approve-all"));
      await waitFor(async () => (await redactions(host, id)).every((r) => r.status === "approved"), "approvals");
      await exportAndWait(page);
      assert((await page.locator(sel("sidebar-message")).count()) === 0, "no message");
      assert((await page.textContent('[data-testid="export-toast-file"]')) === "memo_redacted.docx", "notice");
      const rows = await redactions(host, id);
      const doc = (await host.call("get_document", { id })).value;
      const problems = checkDocx(doc.clean_path, {
        replaced: [...new Set(rows.map((r) => r.replacement))],
        originals: ["peggy.quigley@example.org", "+1 415 555 0199"],
      });
      assert(problems.length === 0, problems.join("; "));
    });

    await check("no script errors and no requests outside the host", async () => {
      const problems = page.problems.filter((p) => !p.startsWith("Export failed:") && !p.startsWith("Failed to open exported file:"));
      assert(problems.length === 0, problems.join("; "));
      assert(page.foreign.length === 0, page.foreign.join(", "));
    });
  } finally {
    process.env.PATH = savedPath;
    rmSync(bin, { recursive: true, force: true });
  }
}
