// Filled forms and notes through the interface, proven by the exported
// files: the name, e-mail and telephone are found on the last page only and
// approved there; on the first page they stand in form fields (with their own
// appearances, stale ones, or drawn from their values), in notes, and drawn
// by a signature field and a stamp whose text is not read back. The
// review says above the page how many of its fields and notes hold text that
// is not checked; the export covers every field and note that holds an
// approved text, keeps the others and the page's own lines readable, holds no
// text and no annotation.
import { chmodSync, copyFileSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { checkAnnotationCovers, checkNoAnnotations } from "../annotation-checks.mjs";
import { checkFlattened } from "../export-checks.mjs";
import { formFixtures } from "../form-fixtures.mjs";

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

async function redactions(host, documentId) {
  const r = await host.call("get_redactions", { documentId });
  if (!r.ok) throw new Error(r.error);
  return r.value;
}

const NOTICE = (page, count) =>
  `Page ${page} has ${count} form fields and notes whose text is not checked for personal data; any that hold an approved text are covered in the export.`;

export default async function formExportSuite({ startHost, newPage, check, assert, out }) {
  // The host opens exported files through xdg-open: a stand-in that does nothing.
  const bin = mkdtempSync(join(tmpdir(), "tarnel-opener-"));
  writeFileSync(join(bin, "xdg-open"), "#!/bin/sh\nexit 0\n");
  chmodSync(join(bin, "xdg-open"), 0o755);
  const savedPath = process.env.PATH;
  process.env.PATH = `${bin}:${savedPath}`;
  try {
    await formRoads({ startHost, newPage, check, assert, out });
  } finally {
    process.env.PATH = savedPath;
    rmSync(bin, { recursive: true, force: true });
  }
}

async function formRoads({ startHost, newPage, check, assert, out }) {
  const host = await startHost();
  const page = await newPage(host);
  const fixtures = formFixtures();

  for (const [name, fixture] of Object.entries(fixtures)) {
    const source = join(out, `${name}.pdf`);
    writeFileSync(source, fixture.bytes);
    let docId = "";

    await check(`${name}: the review says above each page how many of its fields and notes are not checked`, async () => {
      await page.goto(host.url("/"));
      await page.waitForSelector('[data-testid="upload-view"]');
      await page.setInputFiles('[data-testid="upload-input"]', { name: `${name}.pdf`, mimeType: "application/pdf", buffer: fixture.bytes });
      await page.waitForSelector('[data-testid="review-view"]');
      await page.waitForSelector(sel("sidebar-row"), { timeout: 60000 });
      docId = await page.getAttribute('[data-testid="review-view"]', "data-document-id");
      const notices = await page.locator('[data-testid="viewer-annotations"]').evaluateAll((els) => els.map((e) => [e.dataset.page, e.textContent]));
      const want = Object.entries(fixture.notices).map(([i, count]) => [String(Number(i) + 1), NOTICE(Number(i) + 1, count)]);
      assert(JSON.stringify(notices) === JSON.stringify(want), `notices: ${JSON.stringify(notices)}`);
      // The notice stands right above its page.
      const gap = await page.evaluate(() => {
        const n = document.querySelector('[data-testid="viewer-annotations"]');
        const p = document.querySelector('[data-testid="pdf-page"][data-page-idx="0"]');
        return p.getBoundingClientRect().top - n.getBoundingClientRect().bottom;
      });
      assert(gap >= 0 && gap <= 12, `gap between the notice and its page: ${gap}`);
      if (name === "form-appearances") {
        await page.waitForSelector('[data-testid="pdf-page"][data-page-idx="0"][data-painted="true"]');
        await page.screenshot({ path: `${out}/form-notice-wide.png` });
        await page.setViewportSize({ width: 767, height: 800 });
        await page.waitForTimeout(400);
        const box = await page.locator(sel("viewer-annotations")).boundingBox();
        assert(box && box.x >= 0 && box.x + box.width <= 767, `notice outside the narrow window: ${JSON.stringify(box)}`);
        await page.screenshot({ path: `${out}/form-notice-767.png` });
        await page.setViewportSize({ width: 1280, height: 800 });
      }
    });

    await check(`${name}: Approve All, Export Clean covers every field and note holding an approved text, and only those`, async () => {
      await page.click(sel("sidebar-approve-all"));
      await waitFor(async () => (await redactions(host, docId)).every((r) => r.status === "approved"), "approvals");
      const approved = [];
      for (const r of await redactions(host, docId)) (approved[r.page] ??= []).push(r.original_text);
      // Everything approved stands on the last page: the first page's fields hold it only as their text.
      const found = approved.flat();
      for (const t of ["Marta Oliveira", "marta.oliveira@example.com", "+1 415 555 0142"]) assert(found.includes(t), `${t} was not found: ${JSON.stringify(approved)}`);
      assert(!approved[0]?.length, `findings on the first page: ${JSON.stringify(approved[0])}`);
      await page.waitForSelector(`${sel("sidebar-export")}:not([disabled])`);
      await page.click(sel("sidebar-export"));
      await page.waitForSelector(`[data-testid="export-toast"], ${sel("sidebar-message")}`, { timeout: 120000 });
      await page.waitForSelector(`${sel("sidebar-export")}:has-text("Export Clean")`, { timeout: 120000 });
      assert((await page.locator(sel("sidebar-message")).count()) === 0, "export message");
      await page.click('[data-testid="export-toast-close"]');
      const exported = (await host.call("get_document", { id: docId })).value.clean_path;
      copyFileSync(exported, join(out, `${name}_redacted.pdf`));
      const problems = [
        ...(await checkFlattened(exported, fixture.bytes, { covered: approved, visible: fixture.readable })),
        ...checkAnnotationCovers(exported, source, fixture.expect),
        ...checkNoAnnotations(exported),
      ];
      assert(problems.length === 0, problems.join("; "));
    });
  }

  await check("no script errors and no requests outside the host", async () => {
    assert(page.problems.length === 0, page.problems.join("; "));
    assert(page.foreign.length === 0, page.foreign.join(", "));
  });
}
