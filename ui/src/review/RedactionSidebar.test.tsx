import { act } from "react";
import { I18nextProvider } from "react-i18next";
import type { Redaction } from "../client/commands";
import { createI18n } from "../i18n";
import { deferred, fakeCore, flush, mount } from "../test/render";
import { ExportRefusal } from "./exportRendering";
import RedactionSidebar, { type RedactionSidebarProps } from "./RedactionSidebar";
import type { RedactionStore } from "./redactionStore";
import { format_confidence } from "./sidebarModel";

const row = (id: string, category: string, status: string, fields: Partial<Redaction> = {}): Redaction => ({
  id,
  document_id: "doc-1",
  page: 0,
  start_offset: 0,
  end_offset: 4,
  original_text: `text ${id}`,
  replacement: `[R ${id}]`,
  category,
  detection_layer: "regex",
  confidence: 0.95,
  status,
  reviewed_at: null,
  ...fields,
});

function fakeStore(redactions: Redaction[], over: Partial<RedactionStore> = {}) {
  const calls: unknown[][] = [];
  const store: RedactionStore = {
    redactions,
    loading: false,
    selectedId: null,
    setSelectedId: (id) => void calls.push(["select", id]),
    reload: async () => {},
    updateRedaction: async (...args) => void calls.push(["update", ...args]),
    bulkApprove: async (...args) => void calls.push(["bulk", ...args]),
    ...over,
  };
  return { store, calls };
}

async function render(store: RedactionStore, props: Partial<RedactionSidebarProps> = {}) {
  localStorage.setItem("tarnel-language", "en");
  const i18n = createI18n();
  const all: RedactionSidebarProps = {
    documentId: "doc-1",
    fileType: "pdf",
    getPdfRects: () => [],
    renderFlatPages: async () => [],
    advancedMode: false,
    onToggleAdvanced: () => {},
    redactionsHook: store,
    ...props,
  };
  const view = (p: RedactionSidebarProps) => (
    <I18nextProvider i18n={i18n}>
      <RedactionSidebar {...p} />
    </I18nextProvider>
  );
  const m = await mount(view(all));
  return { ...m, rerender: (p: Partial<RedactionSidebarProps>) => m.rerender(view({ ...all, ...p })) };
}

const $ = (root: ParentNode, id: string) => root.querySelector(`[data-testid="${id}"]`) as HTMLElement;
const $$ = (root: ParentNode, id: string) => [...root.querySelectorAll(`[data-testid="${id}"]`)] as HTMLElement[];
const click = (el: Element) => act(async () => void (el as HTMLElement).click());
const key = (el: Element, k: string) =>
  act(async () => void el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  return act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

// A layout for the list (jsdom lays nothing out): the list's scrolling part
// is 600 px high, a header 34 px and a row 58 px; a scroll moves it at once.
const sizes: [string, number][] = [
  ["sidebar-list", 600],
  ["sidebar-sheet-body", 600],
  ["sidebar-group-header", 34],
  ["sidebar-line", 58],
];
const sizeOf = (el: Element) => sizes.find(([c]) => el.classList.contains(c))?.[1] ?? 0;
const scrollTops = new WeakMap<Element, number>();
const saved = [
  [HTMLElement.prototype, "clientHeight"],
  [HTMLElement.prototype, "offsetHeight"],
  [Element.prototype, "scrollHeight"],
  [Element.prototype, "scrollTop"],
  [Element.prototype, "scrollTo"],
].map(([o, name]) => [o, name, Object.getOwnPropertyDescriptor(o, name as string)] as const);
beforeAll(() => {
  const size = { configurable: true, get: function (this: Element) { return sizeOf(this); } };
  Object.defineProperty(HTMLElement.prototype, "clientHeight", size);
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", size);
  // The list's body holds its full height.
  Object.defineProperty(Element.prototype, "scrollHeight", {
    configurable: true,
    get: function (this: Element) {
      return sizeOf(this) + parseFloat((this.querySelector(".sidebar-list-body") as HTMLElement | null)?.style.height ?? "0");
    },
  });
  Object.defineProperty(Element.prototype, "scrollTop", {
    configurable: true,
    get: function (this: Element) {
      return scrollTops.get(this) ?? 0;
    },
    set: function (this: Element, v: number) {
      scrollTops.set(this, v);
    },
  });
  Object.defineProperty(Element.prototype, "scrollTo", {
    configurable: true,
    value: function (this: Element, o?: ScrollToOptions) {
      scrollTops.set(this, o?.top ?? 0);
      this.dispatchEvent(new Event("scroll"));
    },
  });
});
afterAll(async () => {
  // The list library settles its scrolling state on a timer of its own; let it
  // fire while the page still exists, not after the file's environment is gone.
  await new Promise((r) => setTimeout(r, 400));
  for (const [o, name, d] of saved) {
    if (d) Object.defineProperty(o, name as string, d);
    else delete (o as unknown as Record<string, unknown>)[name as string];
  }
});

afterEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
});

describe("counters and groups", () => {
  it("counts, groups by first occurrence and keeps list order and rejected rows", async () => {
    const rows = [
      row("a", "Email", "pending"),
      row("b", "PersonName", "approved"),
      row("c", "Email", "rejected"),
      row("d", "Unknown", "approved"),
      row("e", "Email", "pending", { confidence: 1 }),
    ];
    const { container } = await render(fakeStore(rows).store);
    expect($(container, "sidebar-counters").textContent).toBe("5 total2 pending2 approved");
    const groups = $$(container, "sidebar-group");
    expect(groups.map((g) => g.dataset.category)).toEqual(["Email", "PersonName", "Unknown"]);
    expect(groups.map((g) => $$(g, "sidebar-row").map((r) => r.dataset.id).join(""))).toEqual(["ace", "b", "d"]);
    // The group button counts all rows, whatever their status.
    expect($(groups[0], "sidebar-approve-group").textContent).toBe("Approve 3");
    expect(groups[0].textContent).toContain("Email");
    expect(groups[1].textContent).toContain("Name");
    expect($$(container, "sidebar-row").map((r) => r.textContent?.match(/\d+%$/)?.[0])).toEqual(["95%", "95%", "100%", "95%", "95%"]);
  });

  it.each([
    { name: "nothing pending, some rejected", statuses: ["rejected", "approved"], approveAll: false, exportOn: true },
    { name: "nothing approved", statuses: ["pending", "rejected"], approveAll: true, exportOn: false },
    { name: "an empty list", statuses: [], approveAll: false, exportOn: false },
  ])("buttons: $name", async ({ statuses, approveAll, exportOn }) => {
    const { container } = await render(fakeStore(statuses.map((s, i) => row(`r${i}`, "Email", s))).store);
    expect(($(container, "sidebar-approve-all") as HTMLButtonElement).disabled).toBe(!approveAll);
    expect(($(container, "sidebar-export") as HTMLButtonElement).disabled).toBe(!exportOn);
  });

  it.each([
    [0.95, "95%"],
    [1, "100%"],
    [0.285, "29%"],
    [0.004, "0%"],
    [0.005, "1%"],
  ])("confidence %d shows as %s", (c, text) => expect(format_confidence(c)).toBe(text));

  it("sends approve, reject, group and bulk approvals through the store; a control does not select", async () => {
    const { store, calls } = fakeStore([row("a", "Email", "pending"), row("b", "IBAN", "approved")]);
    const { container } = await render(store);
    const [a, b] = $$(container, "sidebar-row");
    await click($(a, "sidebar-approve"));
    await click($(b, "sidebar-reject"));
    await click($$(container, "sidebar-approve-group")[1]);
    await click($(container, "sidebar-approve-all"));
    await click(a);
    expect(calls).toEqual([["update", "a", "approved"], ["update", "b", "rejected"], ["bulk", "IBAN"], ["bulk"], ["select", "a"]]);
  });
});

describe("a long list", () => {
  const many = Array.from({ length: 300 }, (_, i) => row(`r${i}`, i < 150 ? "Email" : "IBAN", "pending"));
  const drawn = (root: ParentNode) => $$(root, "sidebar-row").map((r) => r.dataset.id);

  it.each([{ mobile: false }, { mobile: true }])("draws the rows near the view only, and scrolls a row selected on a page into it (mobile $mobile)", async ({ mobile }) => {
    const { store } = fakeStore(many);
    const m = await render(store, { mobile });
    const first = drawn(m.container);
    expect(first[0]).toBe("r0");
    expect(first.length).toBeGreaterThan(5);
    expect(first.length).toBeLessThan(40);
    // Each drawn row stands in its group's section, below the group's header.
    const [email] = $$(m.container, "sidebar-group");
    expect([email.dataset.category, $(email, "sidebar-approve-group").textContent]).toEqual(["Email", "Approve 150"]);
    expect($$(email, "sidebar-row").map((r) => r.dataset.id)).toEqual(first);

    await m.rerender({ redactionsHook: { ...store, selectedId: "r240" } });
    await flush();
    const selected = m.container.querySelector('[data-id="r240"]') as HTMLElement;
    expect(selected.classList.contains("sidebar-row-selected")).toBe(true);
    expect((selected.closest('[data-testid="sidebar-group"]') as HTMLElement).dataset.category).toBe("IBAN");
    expect(drawn(m.container)).not.toContain("r0");
    expect(drawn(m.container).length).toBeLessThan(40);
  });

  it("shows a decision in its row, and a list whose findings changed in its new order and groups", async () => {
    const { store } = fakeStore(many);
    const m = await render(store);
    const first = drawn(m.container);
    const status = (id: string) => (m.container.querySelector(`[data-id="${id}"]`) as HTMLElement).dataset.status;

    // One finding decided: the same rows, that one with its new status.
    const decided = many.map((r) => (r.id === "r1" ? { ...r, status: "approved" } : r));
    await m.rerender({ redactionsHook: { ...store, redactions: decided } });
    expect([drawn(m.container), status("r1"), status("r2")]).toEqual([first, "approved", "pending"]);

    // As many findings, the first gone and a new one at the end of its group:
    // the rows move up, and the new one is found when it is selected.
    const replaced = [...decided.slice(1, 150), row("n0", "Email", "pending"), ...decided.slice(150)];
    await m.rerender({ redactionsHook: { ...store, redactions: replaced } });
    expect(drawn(m.container).slice(0, 2)).toEqual(["r1", "r2"]);
    expect(status("r1")).toBe("approved");
    await m.rerender({ redactionsHook: { ...store, redactions: replaced, selectedId: "n0" } });
    await flush();
    expect(drawn(m.container)).toContain("n0");
    expect(drawn(m.container)).not.toContain("r1");

    // The first finding in another category: that category's group comes first and holds it.
    const moved = [{ ...replaced[0], category: "IBAN" }, ...replaced.slice(1)];
    await m.rerender({ redactionsHook: { ...store, redactions: moved, selectedId: "r1" } });
    await flush();
    const [top] = $$(m.container, "sidebar-group");
    expect([top.dataset.category, $(top, "sidebar-approve-group").textContent, $$(top, "sidebar-row")[0].dataset.id]).toEqual(["IBAN", "Approve 151", "r1"]);
  });
});

describe("editing a replacement", () => {
  it.each([
    { name: "Enter with an empty text approves with the empty text", keyName: "Enter", text: "", sent: [["update", "a", "approved", ""]] },
    { name: "Enter with a new text", keyName: "Enter", text: "[CLIENT]", sent: [["update", "a", "approved", "[CLIENT]"]] },
    { name: "Escape sends nothing", keyName: "Escape", text: "changed", sent: [] },
  ])("$name, and the field closes at once", async ({ keyName, text, sent }) => {
    const pending = deferred<void>();
    const { store, calls } = fakeStore([row("a", "Email", "pending")], {
      updateRedaction: (...args) => {
        calls.push(["update", ...args]);
        return pending.promise;
      },
    });
    const { container } = await render(store);
    await click($(container, "sidebar-start-edit"));
    const input = $(container, "sidebar-edit") as HTMLInputElement;
    expect(input.value).toBe("[R a]");
    expect(document.activeElement).toBe(input);
    await type(input, text);
    await key(input, keyName);
    expect(calls).toEqual(sent);
    // Closed before the command answers.
    expect($(container, "sidebar-edit")).toBeNull();
    pending.resolve();
  });

  it("moves the one field to the row whose ✎ was pressed last", async () => {
    const { container } = await render(fakeStore([row("a", "Email", "pending"), row("b", "Email", "pending")]).store);
    const [a, b] = $$(container, "sidebar-row");
    await click($(a, "sidebar-start-edit"));
    await click($(b, "sidebar-start-edit"));
    expect($$(container, "sidebar-edit")).toHaveLength(1);
    expect(($(b, "sidebar-edit") as HTMLInputElement).value).toBe("[R b]");
  });
});

describe("export from the panel", () => {
  it("reads the store's findings as it starts and shows a refusal in the message box, sending nothing", async () => {
    const calls = fakeCore(() => "/clean/x_redacted.pdf");
    let seen = -1;
    const { store } = fakeStore([row("a", "Email", "approved")]);
    const { container } = await render(store, {
      getPdfRects: () => {
        seen = store.redactions.length;
        throw new ExportRefusal("sidebar.exportErrorUnplaced", "", { count: 2, pages: "1, 3" });
      },
    });
    await click($(container, "sidebar-export"));
    await flush();
    expect(seen).toBe(1);
    expect($(container, "sidebar-message").textContent).toBe(
      "2 approved redactions could not be found on their pages (pages 1, 3). Nothing was exported: reject or correct them, then export again.",
    );
    expect(calls).toEqual([]);
  });

  it("shows Exporting... while running, then reports the path and opens the file", async () => {
    const pages = deferred<{ jpegBase64: string; width: number; height: number; pageWidth: number; pageHeight: number }[]>();
    const calls = fakeCore((cmd) => (cmd === "export_clean_flat" ? "/data/clean/letter_redacted.pdf" : null));
    const exported: string[] = [];
    const { container } = await render(fakeStore([row("a", "Email", "approved")]).store, {
      getPdfRects: () => [{ page: 0, x: 0, y: 0, width: 1, height: 1, category: "Email" }],
      renderFlatPages: () => pages.promise,
      onExportSuccess: (p) => exported.push(p),
    });
    await click($(container, "sidebar-export"));
    const button = $(container, "sidebar-export") as HTMLButtonElement;
    expect([button.textContent, button.disabled]).toEqual(["Exporting...", true]);
    pages.resolve([{ jpegBase64: "/9j/", width: 2, height: 2, pageWidth: 1, pageHeight: 1 }]);
    await flush();
    expect(calls.map((c) => c.cmd)).toEqual(["export_clean_flat", "open_file"]);
    expect(calls[0].args).toEqual({ id: "doc-1", pages: [{ jpegBase64: "/9j/", width: 2, height: 2, pageWidth: 1, pageHeight: 1 }] });
    expect(exported).toEqual(["/data/clean/letter_redacted.pdf"]);
    expect([button.textContent, button.disabled]).toEqual(["Export Clean", false]);
    expect($(container, "sidebar-message")).toBeNull();
  });
});

describe("the bottom sheet", () => {
  const press = (el: Element, type: string, clientY: number) =>
    act(async () => void el.dispatchEvent(new MouseEvent(type, { bubbles: true, clientY })));

  it("opens on a swipe up, closes on a swipe down, and toggles on a tap (a move of 30 px or less)", async () => {
    const { container } = await render(fakeStore([row("a", "Email", "pending")]).store, { mobile: true });
    const sheet = () => $(container, "sidebar-sheet").classList.contains("sidebar-sheet-expanded");
    const handle = $(container, "sidebar-sheet-handle");
    const swipe = async (from: number, to: number) => {
      await press(handle, "mousedown", from);
      await press(handle, "mouseup", to);
      await click(handle);
    };
    expect(sheet()).toBe(false);
    // A swipe's own click does not toggle it back.
    await swipe(500, 460);
    expect(sheet()).toBe(true);
    await swipe(400, 440);
    expect(sheet()).toBe(false);
    await swipe(460, 490);
    expect(sheet()).toBe(true);
    await swipe(400, 400);
    expect(sheet()).toBe(false);
  });

  it("keeps its place and an open edit field through a reload", async () => {
    const rows = [row("a", "Email", "pending")];
    const { store } = fakeStore(rows);
    const m = await render(store, { mobile: true });
    await click($(m.container, "sidebar-sheet-handle"));
    await click($(m.container, "sidebar-start-edit"));
    await m.rerender({ redactionsHook: { ...store, loading: true } });
    expect($(m.container, "sidebar-loading").textContent).toBe("Loading redactions...");
    expect($(m.container, "sidebar-sheet")).toBeNull();
    await m.rerender({ redactionsHook: { ...store, loading: false } });
    expect($(m.container, "sidebar-sheet").classList.contains("sidebar-sheet-expanded")).toBe(true);
    expect($(m.container, "sidebar-edit")).not.toBeNull();
  });
});
