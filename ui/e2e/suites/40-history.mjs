// The history screen against a real host: newest first, search narrows and
// erasing restores, View Clean after an export, Delete removes the document.
import { textPdf } from "../pdfdoc.mjs";

const rowIds = (page) => page.$$eval("[data-testid=history-row]", (rows) => rows.map((r) => r.getAttribute("data-id")));

export default async function historySuite({ startHost, newPage, check, assert, out }) {
  const host = await startHost();
  const ids = [];
  for (const name of ["alpha-report.pdf", "beta-notes.pdf", "gamma-letter.pdf"]) {
    const up = await host.call("upload_document_bytes", { filename: name, data: textPdf([`Document ${name}`]).toString("base64") });
    assert(up.ok, `upload ${name}: ${JSON.stringify(up)}`);
    ids.push(up.value);
    await new Promise((r) => setTimeout(r, 20));
  }
  const [alpha, beta, gamma] = ids;
  const page = await newPage(host);
  await page.goto(host.url("/"));
  await page.click("[data-testid=nav-history]");

  await check("three uploaded documents are listed newest first", async () => {
    await page.waitForSelector("[data-testid=history-table] [data-testid=history-row]");
    assert(JSON.stringify(await rowIds(page)) === JSON.stringify([gamma, beta, alpha]), `order ${await rowIds(page)}`);
    const badge = await page.textContent(`[data-id="${alpha}"] [data-testid=status-badge]`);
    assert(badge === "processing", `badge ${badge}`);
  });

  await check("typing a search narrows the list and erasing it restores it", async () => {
    await page.fill("[data-testid=history-search]", "BETA");
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=history-row]").length === 1);
    assert((await rowIds(page))[0] === beta, "beta found");
    await page.fill("[data-testid=history-search]", "zzz");
    await page.waitForSelector("text=No documents found.");
    await page.fill("[data-testid=history-search]", "");
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=history-row]").length === 3);
  });

  await check("after an export the document offers View Clean, the others do not", async () => {
    const jpeg = await page.evaluate(() => {
      const c = document.createElement("canvas");
      c.width = c.height = 8;
      return c.toDataURL("image/jpeg").split(",")[1];
    });
    const exp = await host.call("export_clean_flat", {
      id: alpha,
      pages: [{ jpegBase64: jpeg, width: 8, height: 8, pageWidth: 612, pageHeight: 792 }],
    });
    assert(exp.ok, `export: ${JSON.stringify(exp)}`);
    await page.click("[data-testid=nav-entities]");
    await page.click("[data-testid=nav-history]");
    await page.waitForSelector(`[data-id="${alpha}"] .history-link-clean`);
    assert((await page.$$(".history-link-clean")).length === 1, "only one View Clean");
    assert((await page.textContent(`[data-id="${alpha}"] [data-testid=status-badge]`)) === "complete", "complete badge");
  });
  await page.screenshot({ path: `${out}/history-1280.png` });

  await check("the narrow window shows cards with the same actions", async () => {
    await page.setViewportSize({ width: 767, height: 800 });
    await page.waitForSelector("[data-testid=history-cards]");
    assert((await page.$$("[data-testid=history-cards] [data-testid=history-row]")).length === 3, "three cards");
    assert((await page.$$(".history-button-clean")).length === 1, "one View Clean card button");
    await page.screenshot({ path: `${out}/history-767.png` });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.waitForSelector("[data-testid=history-table]");
  });

  await check("Delete removes the row and the document", async () => {
    await page.click(`[data-id="${beta}"] .history-link-delete`);
    await page.waitForFunction((id) => !document.querySelector(`[data-id="${id}"]`), beta);
    assert(JSON.stringify(await rowIds(page)) === JSON.stringify([gamma, alpha]), `rows ${await rowIds(page)}`);
    const gone = await host.call("get_document", { id: beta });
    assert(!gone.ok && gone.error === "Document not found", JSON.stringify(gone));
  });

  await check("Open shows the document for review", async () => {
    await page.click(`[data-id="${gamma}"] .history-link-open`);
    await page.waitForSelector(`[data-testid=review-view][data-document-id="${gamma}"]`);
  });

  await check("no script errors and no requests outside the host", async () => {
    assert(page.problems.length === 0, page.problems.join("; "));
    assert(page.foreign.length === 0, page.foreign.join(", "));
  });
}
