import { act } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setTransport } from "../client/bridge";
import type { Document } from "../client/commands";
import { createI18n } from "../i18n";
import { deferred, fakeCore, flush, mount } from "../test/render";
import { localDate } from "./formatDate";
import HistoryView from "./HistoryView";

const doc = (id: string, extra: Partial<Document> = {}): Document => ({
  id,
  filename: `${id}.pdf`,
  file_type: "pdf",
  file_hash: "h",
  page_count: 1,
  original_path: `/d/${id}.enc`,
  clean_path: null,
  status: "review",
  pii_count: 2,
  created_at: "2026-03-05T10:00:00+00:00",
  completed_at: null,
  ...extra,
});

beforeAll(() => {
  localStorage.setItem("tarnel-language", "en");
  createI18n();
});
afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
  delete (window as { matchMedia?: unknown }).matchMedia;
});

const text = (el: HTMLElement) => el.textContent ?? "";
const names = (el: HTMLElement) =>
  [...el.querySelectorAll("[data-testid=history-row]")].map((r) => r.getAttribute("data-id"));

// Types into the search field as a user does, one value at a time.
async function type(el: HTMLElement, value: string) {
  const input = el.querySelector("[data-testid=history-search]") as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function narrowWindow(narrow: boolean) {
  window.matchMedia = ((query: string) => ({
    matches: narrow,
    media: query,
    addEventListener() {},
    removeEventListener() {},
  })) as unknown as typeof window.matchMedia;
}

describe("history loads", () => {
  it("keeps the answer for the current text whatever order the answers come in", async () => {
    for (const order of [["a", "ab"], ["ab", "a"]]) {
      const answers = new Map<string, ReturnType<typeof deferred<Document[]>>>();
      fakeCore((cmd, args) => {
        if (cmd === "get_history") return [doc("first")];
        const d = deferred<Document[]>();
        answers.set(args.query as string, d);
        return d.promise;
      });
      const m = await mount(<HistoryView onOpenDocument={() => {}} />);
      await flush();
      await type(m.container, "a");
      await type(m.container, "ab");
      expect(text(m.container)).toContain("Loading...");
      const result = { a: [doc("only-a")], ab: [doc("only-ab")] };
      for (const q of order) {
        await act(async () => answers.get(q)!.resolve(result[q as "a" | "ab"]));
        await flush();
        // The loading text stays until the answer for "ab" has come.
        if (q === "a" && order[0] === "a") expect(text(m.container)).toContain("Loading...");
      }
      expect(text(m.container)).not.toContain("Loading...");
      expect(names(m.container)).toEqual(["only-ab"]);
      await m.unmount();
    }
  });

  it("lists with get_history for the empty text and searches any other text as typed", async () => {
    const calls = fakeCore(() => []);
    const m = await mount(<HistoryView onOpenDocument={() => {}} />);
    await flush();
    await type(m.container, "a");
    await type(m.container, "");
    await type(m.container, " ");
    await type(m.container, "Ab ");
    await flush();
    expect(calls).toEqual([
      { cmd: "get_history", args: { offset: 0, limit: 50 } },
      { cmd: "search_history", args: { query: "a" } },
      { cmd: "get_history", args: { offset: 0, limit: 50 } },
      { cmd: "search_history", args: { query: " " } },
      { cmd: "search_history", args: { query: "Ab " } },
    ]);
    expect(text(m.container)).toContain("No documents found.");
    await m.unmount();
  });

  it("keeps the previous list when a load fails and logs it", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fakeCore((cmd) => {
      if (cmd === "get_history") return [doc("kept")];
      throw "Database error: locked";
    });
    const m = await mount(<HistoryView onOpenDocument={() => {}} />);
    await flush();
    await type(m.container, "x");
    await flush();
    expect(names(m.container)).toEqual(["kept"]);
    expect(error).toHaveBeenCalledWith("Failed to load history:", "Database error: locked");
    await m.unmount();
  });
});

describe("history rows", () => {
  it("removes a deleted row without loading again; a failed delete changes nothing", async () => {
    for (const outcome of ["ok", "fail"] as const) {
      const calls = fakeCore((cmd) => {
        if (cmd === "get_history") return [doc("a"), doc("b"), doc("c")];
        if (cmd === "delete_document" && outcome === "fail") throw "DB error: x";
        return null;
      });
      const m = await mount(<HistoryView onOpenDocument={() => {}} />);
      await flush();
      const row = m.container.querySelector("[data-id=b]")!;
      await act(async () => (row.querySelector(".history-link-delete") as HTMLButtonElement).click());
      await flush();
      expect(calls.map((c) => c.cmd)).toEqual(["get_history", "delete_document"]);
      expect(calls[1].args).toEqual({ id: "b" });
      expect(names(m.container)).toEqual(outcome === "ok" ? ["a", "c"] : ["a", "b", "c"]);
      await m.unmount();
    }
  });

  it("offers View Clean only with a clean path, in the table and in the cards", async () => {
    const cases: [string | null, boolean][] = [
      [null, false],
      ["", false],
      ["/data/clean/a_redacted.pdf", true],
    ];
    for (const narrow of [false, true]) {
      narrowWindow(narrow);
      for (const [clean_path, shown] of cases) {
        const calls = fakeCore((cmd) => (cmd === "get_history" ? [doc("a", { clean_path })] : null));
        const m = await mount(<HistoryView onOpenDocument={() => {}} />);
        await flush();
        expect(m.container.querySelector(narrow ? "[data-testid=history-cards]" : "[data-testid=history-table]")).not.toBeNull();
        const button = [...m.container.querySelectorAll("button")].find((b) => b.textContent === "View Clean");
        expect(Boolean(button), `${narrow} ${clean_path}`).toBe(shown);
        if (button) {
          await act(async () => button.click());
          expect(calls.at(-1)).toEqual({ cmd: "open_file", args: { path: clean_path } });
        }
        await m.unmount();
      }
    }
  });

  it("says when View Clean could not open the file, with where it is, until the next try", async () => {
    let fails = true;
    fakeCore((cmd) => {
      if (cmd === "get_history") return [doc("a", { clean_path: "/data/clean/a_redacted.pdf" })];
      if (cmd === "open_file" && fails) throw "Failed to open file: no program is available to open it (xdg-open exited with 3)";
      return null;
    });
    const m = await mount(<HistoryView onOpenDocument={() => {}} />);
    await flush();
    const viewClean = () => [...m.container.querySelectorAll("button")].find((b) => b.textContent === "View Clean")!;
    expect(m.container.querySelector("[data-testid=history-open-failed]")).toBeNull();
    await act(async () => viewClean().click());
    await flush();
    const alert = m.container.querySelector("[data-testid=history-open-failed]")!;
    expect(alert.getAttribute("role")).toBe("alert");
    expect(alert.textContent).toBe(
      "The export could not be opened: no program is available to open it (xdg-open exited with 3). The file is at /data/clean/a_redacted.pdf",
    );
    fails = false;
    await act(async () => viewClean().click());
    await flush();
    expect(m.container.querySelector("[data-testid=history-open-failed]")).toBeNull();
    await m.unmount();
  });

  it("opens a document with its id and type, and shows an unknown status as itself", async () => {
    fakeCore(() => [doc("a", { file_type: "docx", status: "archived" })]);
    const open = vi.fn();
    const m = await mount(<HistoryView onOpenDocument={open} />);
    await flush();
    await act(async () => (m.container.querySelector(".history-link-open") as HTMLButtonElement).click());
    expect(open).toHaveBeenCalledWith("a", "docx");
    const badge = m.container.querySelector("[data-testid=status-badge]")!;
    expect(badge.textContent).toBe("archived");
    expect(badge.className).toContain("status-badge-other");
    await m.unmount();
  });
});

describe("dates", () => {
  it("format in the language's locale, and as English for a language that is no locale tag", () => {
    const at = "2026-03-05T10:00:00+00:00";
    expect(localDate(at, "not a tag!")).toBe(localDate(at, "en"));
    expect(localDate(at, "")).toBe(localDate(at, "en"));
    expect(localDate(at, "en")).toBe(new Date(at).toLocaleDateString("en"));
  });
});
