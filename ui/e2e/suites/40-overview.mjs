// The sensitive-data overview against a real host: its totals are those of
// the stored findings, and a header click flips the sort.
import { textPdf } from "../pdfdoc.mjs";

// A finding of 40 characters, longer than the text column has room for.
const LONG_EMAIL = "maximilian.oberhausen.lind@corp-mail.org";

const PAGES = [
  ["Write to jane.doe@example.org or call +1 415 555 0134.", "IBAN: DE89370400440532013000 and SSN 123-45-6789"],
  ["Copy to jane.doe@example.org and bob@example.com.", "Server 10.0.0.12 and https://example.com/x"],
  [`Escalations go to ${LONG_EMAIL} at once.`],
];

// Where each row's cells end against the table's panel.
function tableFit(page) {
  return page.evaluate((long) => {
    const panel = document.querySelector(".entities-panel").getBoundingClientRect();
    const scroller = document.querySelector(".entities-table-scroll");
    const cells = [...document.querySelectorAll("[data-testid=entities-row]")].map((row) => row.lastElementChild);
    const longCell = [...document.querySelectorAll("[data-testid=entities-row] .entities-text")].find((c) => c.title === long);
    return {
      panelRight: panel.right,
      tableRight: document.querySelector("[data-testid=entities-table]").getBoundingClientRect().right,
      badgeRight: Math.max(...cells.map((c) => c.querySelector(".entities-risk").getBoundingClientRect().right)),
      scrolls: scroller.scrollWidth > scroller.clientWidth,
      longText: longCell?.textContent,
      longCut: longCell ? longCell.scrollWidth > longCell.clientWidth : null,
      ellipsis: longCell ? getComputedStyle(longCell).textOverflow : null,
    };
  }, LONG_EMAIL);
}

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

  await check("a 40-character finding shortens with an ellipsis and every column stays in the panel", async () => {
    assert(LONG_EMAIL.length === 40, LONG_EMAIL.length);
    for (const [width, name] of [[767, "overview-long-767"], [900, "overview-long-900"], [1280, "overview-long-1280"]]) {
      await page.setViewportSize({ width, height: 800 });
      await page.waitForTimeout(100);
      const fit = await tableFit(page);
      assert(fit.longText === LONG_EMAIL, `${width}: long finding ${fit.longText}`);
      assert(fit.tableRight <= fit.panelRight + 0.5, `${width}: table ends at ${fit.tableRight}, panel at ${fit.panelRight}`);
      assert(fit.badgeRight <= fit.panelRight - 8, `${width}: a risk badge ends at ${fit.badgeRight}, panel at ${fit.panelRight}`);
      assert(!fit.scrolls, `${width}: the table scrolls`);
      if (width < 1280) assert(fit.longCut && fit.ellipsis === "ellipsis", `${width}: ${JSON.stringify(fit)}`);
      await page.$eval(`.entities-text[title="${LONG_EMAIL}"]`, (el) => el.scrollIntoView({ block: "center" }));
      await page.screenshot({ path: `${out}/${name}.png`, fullPage: true });
    }
    // The whole text on hover.
    const title = await page.getAttribute(`[data-testid=entities-row] .entities-text[title="${LONG_EMAIL}"]`, "title");
    assert(title === LONG_EMAIL, title);
  });

  await check("narrower still, the table scrolls inside its panel and its end can be reached", async () => {
    await page.setViewportSize({ width: 420, height: 800 });
    await page.waitForTimeout(100);
    const reached = await page.evaluate(() => {
      const scroller = document.querySelector(".entities-table-scroll");
      scroller.scrollLeft = scroller.scrollWidth;
      const panel = document.querySelector(".entities-panel").getBoundingClientRect();
      const badge = document.querySelector("[data-testid=entities-row] .entities-risk").getBoundingClientRect();
      return { right: badge.right, panelRight: panel.right, left: badge.left, page: document.documentElement.scrollWidth };
    });
    assert(reached.right <= reached.panelRight && reached.left >= 0, JSON.stringify(reached));
    assert(reached.page <= 420, `the page itself is ${reached.page} px wide`);
    await page.$eval(".entities-table-scroll", (el) => el.scrollIntoView({ block: "center" }));
    await page.screenshot({ path: `${out}/overview-long-420.png`, fullPage: true });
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
