// The sensitive-data overview against a real host: its totals are those of
// the stored findings, and a header click flips the sort.
import { textPdf } from "../pdfdoc.mjs";

const PAGES = [
  ["Write to jane.doe@example.org or call +1 415 555 0134.", "IBAN: DE89370400440532013000 and SSN 123-45-6789"],
  ["Copy to jane.doe@example.org and bob@example.com.", "Server 10.0.0.12 and https://example.com/x"],
];

export default async function overviewSuite({ startHost, newPage, check, assert, out }) {
  const host = await startHost();
  for (const [i, pages] of PAGES.entries()) {
    const up = await host.call("upload_document_bytes", { filename: `scan-${i}.pdf`, data: textPdf(pages).toString("base64") });
    assert(up.ok, JSON.stringify(up));
    const scan = await host.call("scan_document_text", { id: up.value, pages });
    assert(scan.ok && scan.value > 0, JSON.stringify(scan));
  }
  const summary = (await host.call("get_entity_summary")).value;
  const history = (await host.call("get_history", { offset: 0, limit: 100 })).value;
  const high = new Set(["SocialSecurityNumber", "CreditCard", "BankAccount", "PassportNumber", "DriversLicense", "IBAN", "MedicalRecordNumber"]);
  const expected = [
    history.length,
    summary.length,
    summary.reduce((n, s) => n + s.occurrence_count, 0),
    summary.filter((s) => high.has(s.category)).reduce((n, s) => n + s.occurrence_count, 0),
  ].map(String);

  const page = await newPage(host);
  await page.goto(host.url("/"));
  await page.click("[data-testid=nav-entities]");
  await page.waitForSelector("[data-testid=entities-table]");

  await check("the totals equal the stored findings", async () => {
    const shown = await page.$$eval("[data-testid^=entities-total-] .entities-total-value", (els) => els.map((e) => e.textContent));
    assert(JSON.stringify(shown) === JSON.stringify(expected), `shown ${shown}, stored ${expected}`);
    assert(Number(expected[3]) > 0, "some high-risk findings");
    const rows = await page.$$("[data-testid=entities-row]");
    assert(rows.length === summary.length, `${rows.length} rows`);
    const chips = await page.$$eval("[data-testid=entities-chip]", (els) => els.map((e) => e.getAttribute("data-category")));
    const sorted = [...new Set(summary.map((s) => s.category))].sort();
    assert(JSON.stringify(chips) === JSON.stringify(sorted), `chips ${chips}`);
    const recent = await page.$$("[data-testid=entities-recent-row]");
    assert(recent.length === history.length, "recent documents");
  });
  await page.screenshot({ path: `${out}/overview-1280.png`, fullPage: true });

  await check("a header click sorts and flips ▲/▼", async () => {
    const header = "[data-testid=entities-sort-text]";
    const texts = () => page.$$eval("[data-testid=entities-row] .entities-text", (els) => els.map((e) => e.textContent));
    assert((await page.textContent("[data-testid=entities-sort-occurrences]")).endsWith(" ▼"), "default sort mark");
    await page.click(header);
    assert((await page.textContent(header)).endsWith(" ▼"), "descending first");
    const down = await texts();
    await page.click(header);
    assert((await page.textContent(header)).endsWith(" ▲"), "then ascending");
    const up = await texts();
    assert(JSON.stringify(up) === JSON.stringify([...down].reverse()), `${up} vs ${down}`);
    assert(!(await page.textContent("[data-testid=entities-sort-occurrences]")).includes("▼"), "mark moved");
  });

  await check("a chip filters the table and the search narrows it", async () => {
    await page.click("[data-testid=entities-chip][data-category=Email]");
    const emails = summary.filter((s) => s.category === "Email").length;
    await page.waitForFunction((n) => document.querySelectorAll("[data-testid=entities-row]").length === n, emails);
    const line = await page.textContent("[data-testid=entities-showing]");
    assert(line === `Showing ${emails} of ${summary.length} entities`, line);
    await page.click("[data-testid=entities-clear-filter]");
    await page.fill("[data-testid=entities-search]", "JANE");
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=entities-row]").length === 1);
    await page.fill("[data-testid=entities-search]", "");
  });

  await check("the narrow window keeps the four totals in one row", async () => {
    await page.setViewportSize({ width: 767, height: 800 });
    const tops = await page.$$eval("[data-testid^=entities-total-]", (els) => els.map((e) => e.getBoundingClientRect().top));
    assert(new Set(tops).size === 1, `tops ${tops}`);
    await page.screenshot({ path: `${out}/overview-767.png`, fullPage: true });
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await check("a recent document opens for review", async () => {
    await page.click("[data-testid=entities-recent-row] >> nth=0");
    await page.waitForSelector(`[data-testid=review-view][data-document-id="${history[0].id}"]`);
  });

  await check("no script errors and no requests outside the host", async () => {
    assert(page.problems.length === 0, page.problems.join("; "));
    assert(page.foreign.length === 0, page.foreign.join(", "));
  });
}
