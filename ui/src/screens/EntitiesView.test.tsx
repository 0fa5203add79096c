import { act } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setTransport } from "../client/bridge";
import type { Document, EntitySummary } from "../client/commands";
import { createI18n } from "../i18n";
import { deferred, fakeCore, flush, mount } from "../test/render";
import EntitiesView from "./EntitiesView";

beforeAll(() => {
  localStorage.setItem("tarnel-language", "en");
  createI18n();
});
afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

const s = (normalized_text: string, category: string, occurrence_count: number): EntitySummary => ({
  normalized_text,
  category,
  occurrence_count,
  document_count: 1,
});
const doc = (i: number) =>
  ({ id: `d${i}`, filename: `f${i}.pdf`, file_type: "pdf", created_at: "2026-01-02T03:04:05+00:00", pii_count: i, status: "complete" }) as Document;

const totalsOf = (el: HTMLElement) =>
  ["documents", "unique", "occurrences", "high-risk"].map(
    (id) => el.querySelector(`[data-testid=entities-total-${id}] .entities-total-value`)!.textContent,
  );
const rowsOf = (el: HTMLElement) =>
  [...el.querySelectorAll("[data-testid=entities-row] .entities-text")].map((c) => c.textContent);
const click = (el: Element | null) => act(async () => (el as HTMLElement).click());

describe("overview screen", () => {
  it("loads both lists at once and shows totals, chips, rows and the ten newest documents", async () => {
    const calls = fakeCore((cmd) =>
      cmd === "get_entity_summary"
        ? [s("a@x.org", "Email", 3), s("DE89", "IBAN", 2), s("b@x.org", "Email", 2), s("Acme", "CompanyName", 2)]
        : Array.from({ length: 12 }, (_, i) => doc(i)),
    );
    const open = vi.fn();
    const m = await mount(<EntitiesView onOpenDocument={open} />);
    await flush();
    expect(calls).toEqual([
      { cmd: "get_entity_summary", args: {} },
      { cmd: "get_history", args: { offset: 0, limit: 100 } },
    ]);
    expect(totalsOf(m.container)).toEqual(["12", "4", "9", "2"]);
    const chips = [...m.container.querySelectorAll("[data-testid=entities-chip]")];
    expect(chips.map((c) => c.textContent)).toEqual(["Company (2)", "Email (5)", "IBAN (2)"]);
    expect(rowsOf(m.container)).toEqual(["a@x.org", "DE89", "b@x.org", "Acme"]);
    expect(m.container.querySelector("[data-testid=entities-showing]")!.textContent).toBe("Showing 4 of 4 entities");
    const recent = m.container.querySelectorAll("[data-testid=entities-recent-row]");
    expect(recent).toHaveLength(10);
    expect(recent[3].textContent).toContain("3 PII");
    await click(recent[3]);
    expect(open).toHaveBeenCalledWith("d3", "pdf");
    const risks = [...m.container.querySelectorAll(".entities-risk")].map((b) => b.textContent);
    expect(risks).toEqual(["Normal", "High", "Normal", "Normal"]);
    await m.unmount();
  });

  it("filters by a chip, clears by the same chip or Clear filter, and leaves totals and chips alone", async () => {
    fakeCore((cmd) => (cmd === "get_entity_summary" ? [s("a@x.org", "Email", 3), s("DE89", "IBAN", 2), s("b@x.org", "Email", 2)] : []));
    const m = await mount(<EntitiesView onOpenDocument={() => {}} />);
    await flush();
    const chip = (c: string) => m.container.querySelector(`[data-testid=entities-chip][data-category=${c}]`);
    const clear = () => m.container.querySelector("[data-testid=entities-clear-filter]");
    expect(clear()).toBeNull();
    await click(chip("Email"));
    expect(rowsOf(m.container)).toEqual(["a@x.org", "b@x.org"]);
    expect(m.container.querySelector("[data-testid=entities-showing]")!.textContent).toBe("Showing 2 of 3 entities");
    expect(totalsOf(m.container)).toEqual(["0", "3", "7", "2"]);
    expect(m.container.querySelectorAll("[data-testid=entities-chip]")).toHaveLength(2);
    await click(chip("Email"));
    expect(rowsOf(m.container)).toHaveLength(3);
    await click(chip("IBAN"));
    expect(rowsOf(m.container)).toEqual(["DE89"]);
    await click(clear());
    expect(rowsOf(m.container)).toHaveLength(3);
    expect(clear()).toBeNull();
    await m.unmount();
  });

  it("sorts by the headers with ▲ and ▼ on the current one", async () => {
    fakeCore((cmd) => (cmd === "get_entity_summary" ? [s("b", "Email", 3), s("a", "Email", 1), s("c", "Email", 1)] : []));
    const m = await mount(<EntitiesView onOpenDocument={() => {}} />);
    await flush();
    const header = (key: string) => m.container.querySelector(`[data-testid=entities-sort-${key}]`)!;
    expect(header("occurrences").textContent).toBe("Occurrences ▼");
    expect(header("text").textContent).toBe("Entity");
    await click(header("occurrences"));
    expect(header("occurrences").textContent).toBe("Occurrences ▲");
    expect(rowsOf(m.container)).toEqual(["a", "c", "b"]);
    await click(header("text"));
    expect(header("text").textContent).toBe("Entity ▼");
    expect(header("occurrences").textContent).toBe("Occurrences");
    expect(rowsOf(m.container)).toEqual(["c", "b", "a"]);
    await click(header("text"));
    expect(rowsOf(m.container)).toEqual(["a", "b", "c"]);
    await m.unmount();
  });

  it("shows the no-data text after a failed load, whenever the other answer comes", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const history = deferred<Document[]>();
    fakeCore((cmd) => {
      if (cmd === "get_entity_summary") throw "Database error: gone";
      return history.promise;
    });
    const m = await mount(<EntitiesView onOpenDocument={() => {}} />);
    await flush();
    expect(error).toHaveBeenCalledWith("Failed to load entity data:", "Database error: gone");
    await act(async () => history.resolve([doc(1)]));
    await flush();
    expect(totalsOf(m.container)).toEqual(["0", "0", "0", "0"]);
    expect(m.container.textContent).toContain("No entities detected yet.");
    expect(m.container.querySelector(".entities-breakdown")).toBeNull();
    expect(m.container.querySelector(".entities-recent")).toBeNull();
    await m.unmount();
  });

  it("tells no match from no data", async () => {
    fakeCore((cmd) => (cmd === "get_entity_summary" ? [s("Anna", "PersonName", 1)] : []));
    const m = await mount(<EntitiesView onOpenDocument={() => {}} />);
    await flush();
    const input = m.container.querySelector("[data-testid=entities-search]") as HTMLInputElement;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => {
      setter.call(input, "zzz");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(m.container.textContent).toContain("No entities match your search.");
    expect(m.container.querySelector("[data-testid=entities-showing]")).toBeNull();
    await m.unmount();
  });
});
