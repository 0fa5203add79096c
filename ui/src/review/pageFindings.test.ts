import { findings_by_page, page_of } from "./pageFindings";

const f = (id: string, page: number) => ({ id, page });

describe("findings by page", () => {
  it("splits in list order, drops pages outside the document, and keeps the list of every page whose findings did not change", () => {
    const a = f("a", 0);
    const b = f("b", 1);
    const c = f("c", 1);
    const first = findings_by_page([a, b, c, f("x", 3), f("y", -1)], 3);
    expect(first.map((p) => p.map((r) => r.id))).toEqual([["a"], ["b", "c"], []]);
    // One finding of page 1 changed (a new record): only that page's list is new.
    const c2 = { ...c };
    const second = findings_by_page([a, b, c2], 3, first);
    expect(second[0]).toBe(first[0]);
    expect(second[1]).not.toBe(first[1]);
    expect(second[1]).toEqual([b, c2]);
    expect(second[2]).toBe(first[2]);
    // A finding gone from page 0.
    expect(findings_by_page([b, c2], 3, second)[0]).toEqual([]);
    // Nothing changed: every page keeps its list.
    const same = findings_by_page([a, b, c2], 3, second);
    expect(same.every((p, i) => p === second[i])).toBe(true);
    // As many findings, one moved from page 1 to page 2: both pages get new lists.
    const moved = { ...c2, page: 2 };
    const third = findings_by_page([a, b, moved], 3, second);
    expect(third[0]).toBe(second[0]);
    expect(third.map((p) => p.map((r) => r.id))).toEqual([["a"], ["b"], ["c"]]);
  });

  it("finds the page of a finding", () => {
    expect([page_of([f("a", 0), f("b", 2)], "b"), page_of([f("a", 0)], "z"), page_of([f("a", 0)], null)]).toEqual([2, -1, -1]);
  });
});
