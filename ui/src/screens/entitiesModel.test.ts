import { describe, expect, it } from "vitest";
import type { Document, EntitySummary } from "../client/commands";
import { categoryChips, nextFilter, nextSort, totals, visibleRows, type SortOrder } from "./entitiesModel";

const s = (normalized_text: string, category: string, occurrence_count: number, document_count = 1): EntitySummary => ({
  normalized_text,
  category,
  occurrence_count,
  document_count,
});

const summary = [
  s("jane@example.org", "Email", 3, 2),
  s("DE89370400440532013000", "IBAN", 2, 1),
  s("Anna Berg", "PersonName", 3, 3),
  s("12-345", "TaxId", 4, 1),
  s("mail@EXAMPLE.org", "Email", 2, 1),
  s("10.0.0.1", "IpAddress", 1, 1),
  s("Anna Berg", "CompanyName", 1, 1),
  s("123-45-6789", "SocialSecurityNumber", 1, 1),
];

describe("overview totals and chips", () => {
  it("sums every record whatever the view shows; only the listed categories are high risk", () => {
    const docs = [{ id: "a" }, { id: "b" }] as Document[];
    expect(totals(summary, docs)).toEqual({ documents: 2, unique: 8, occurrences: 17, highRisk: 3 });
    expect(totals([], [])).toEqual({ documents: 0, unique: 0, occurrences: 0, highRisk: 0 });
    expect(totals([s("x", "NationalId", 5), s("y", "TaxId", 5), s("z", "MedicalRecordNumber", 2)], []).highRisk).toBe(2);
  });

  it("lists categories in code-unit order of their names with their occurrence sums", () => {
    expect(categoryChips(summary)).toEqual([
      { category: "CompanyName", count: 1 },
      { category: "Email", count: 5 },
      { category: "IBAN", count: 2 },
      { category: "IpAddress", count: 1 },
      { category: "PersonName", count: 3 },
      { category: "SocialSecurityNumber", count: 1 },
      { category: "TaxId", count: 4 },
    ]);
    expect(categoryChips([s("a", "IpAddress", 1), s("b", "Address", 1), s("c", "BankAccount", 1), s("d", "IBAN", 1)]).map((c) => c.category))
      .toEqual(["Address", "BankAccount", "IBAN", "IpAddress"]);
  });
});

describe("overview rows", () => {
  const texts = (rows: EntitySummary[]) => rows.map((r) => `${r.normalized_text}/${r.category}`);
  const desc = (key: SortOrder["key"]): SortOrder => ({ key, direction: "desc" });
  const asc = (key: SortOrder["key"]): SortOrder => ({ key, direction: "asc" });

  it("sorts stably in both directions: equal rows keep the answer's order", () => {
    const cases: [SortOrder, string[]][] = [
      [desc("occurrences"), ["12-345/TaxId", "jane@example.org/Email", "Anna Berg/PersonName", "DE89370400440532013000/IBAN",
        "mail@EXAMPLE.org/Email", "10.0.0.1/IpAddress", "Anna Berg/CompanyName", "123-45-6789/SocialSecurityNumber"]],
      [asc("occurrences"), ["10.0.0.1/IpAddress", "Anna Berg/CompanyName", "123-45-6789/SocialSecurityNumber",
        "DE89370400440532013000/IBAN", "mail@EXAMPLE.org/Email", "jane@example.org/Email", "Anna Berg/PersonName", "12-345/TaxId"]],
      [desc("documents"), ["Anna Berg/PersonName", "jane@example.org/Email", "DE89370400440532013000/IBAN", "12-345/TaxId",
        "mail@EXAMPLE.org/Email", "10.0.0.1/IpAddress", "Anna Berg/CompanyName", "123-45-6789/SocialSecurityNumber"]],
    ];
    for (const [sort, expected] of cases) expect(texts(visibleRows(summary, "", "all", sort)), JSON.stringify(sort)).toEqual(expected);
    // Equal texts under the text key keep the answer's order both ways.
    const anna = (sort: SortOrder) => texts(visibleRows(summary, "anna", "all", sort));
    expect(anna(asc("text"))).toEqual(["Anna Berg/PersonName", "Anna Berg/CompanyName"]);
    expect(anna(desc("text"))).toEqual(["Anna Berg/PersonName", "Anna Berg/CompanyName"]);
    expect(texts(visibleRows(summary, "", "Email", asc("category")))).toEqual(["jane@example.org/Email", "mail@EXAMPLE.org/Email"]);
    expect(summary[0].normalized_text).toBe("jane@example.org"); // the answer itself is not reordered
  });

  it("searches the text alone, lower-cased on both sides and untrimmed, within the filter", () => {
    const cases: [string, string, string[]][] = [
      ["example", "all", ["jane@example.org/Email", "mail@EXAMPLE.org/Email"]],
      ["EXAMPLE", "all", ["jane@example.org/Email", "mail@EXAMPLE.org/Email"]],
      ["example", "Email", ["jane@example.org/Email", "mail@EXAMPLE.org/Email"]],
      ["example", "IBAN", []],
      ["email", "all", []], // neither names nor labels are searched
      ["ssn", "all", []],
      [" berg", "all", ["Anna Berg/PersonName", "Anna Berg/CompanyName"]],
      ["berg ", "all", []],
      ["", "TaxId", ["12-345/TaxId"]],
    ];
    for (const [search, filter, expected] of cases) {
      expect(texts(visibleRows(summary, search, filter, asc("text"))).sort(), `${search}|${filter}`).toEqual([...expected].sort());
    }
  });

  it("flips the current key, starts another descending, and toggles the filter", () => {
    expect(nextSort({ key: "occurrences", direction: "desc" }, "occurrences")).toEqual({ key: "occurrences", direction: "asc" });
    expect(nextSort({ key: "occurrences", direction: "asc" }, "occurrences")).toEqual({ key: "occurrences", direction: "desc" });
    expect(nextSort({ key: "occurrences", direction: "asc" }, "text")).toEqual({ key: "text", direction: "desc" });
    expect(nextFilter("all", "Email")).toBe("Email");
    expect(nextFilter("Email", "Email")).toBe("all");
    expect(nextFilter("Email", "IBAN")).toBe("IBAN");
  });
});
