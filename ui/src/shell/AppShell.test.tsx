import { act, StrictMode } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createI18n } from "../i18n";
import { fakeWindow, viewportWidth } from "../test/fakeWindow";
import { flush, mount } from "../test/render";
import AppShell from "./AppShell";
import { createExportSources, ExportNotReadyError } from "./exportSources";
import { fileNameOf } from "./ExportToast";

// The screens stand in as probes; the review screen's parts keep their properties.
const seen = vi.hoisted(() => ({ viewer: [] as any[], sidebar: [] as any[] }));
vi.mock("../review/DocumentViewer", () => ({
  default: (p: any) => (seen.viewer.push(p), <div data-testid="viewer-probe" />),
}));
vi.mock("../review/RedactionSidebar", () => ({
  default: (p: any) => (seen.sidebar.push(p), <div data-testid={p.mobile ? "sidebar-mobile" : "sidebar-probe"} />),
}));
vi.mock("../screens/HistoryView", () => ({ default: () => <div data-testid="history-probe" /> }));
vi.mock("../screens/EntitiesView", () => ({ default: () => <div data-testid="entities-probe" /> }));
vi.mock("../screens/SettingsView", () => ({ default: () => <div data-testid="settings-probe" /> }));

let win: ReturnType<typeof fakeWindow>;
beforeEach(() => vi.spyOn(console, "info").mockImplementation(() => {}));
afterEach(() => win?.restore());

async function shell(width: number) {
  viewportWidth(width);
  win = fakeWindow((cmd, args) => {
    if (cmd === "upload_document") return `id-of-${args.filePath}`;
    if (cmd === "get_document") return { id: args.id };
    if (cmd === "get_redactions") return [];
    return null;
  });
  const view = await mount(
    <StrictMode>
      <I18nextProvider i18n={createI18n()}>
        <AppShell />
      </I18nextProvider>
    </StrictMode>,
  );
  await flush();
  const q = (id: string) => view.container.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
  // Drops count on the upload screen only: go there first.
  const drop = async (path: string) => {
    await act(async () => (q("nav-upload") ?? q("bar-upload"))!.click());
    await flush();
    await act(async () => win.emit("drag-drop", { paths: [path] }));
    await flush();
  };
  return { view, q, drop };
}

describe("application shell", () => {
  it.each([
    [1280, "nav", true],
    [768, "nav", true],
    [767, "bar", false],
  ])("at %i px: navigation %s, sidebar column shown %s", async (width, prefix, wide) => {
    const { q, drop } = await shell(width);
    expect(q("nav-rail") !== null).toBe(wide);
    expect(q("bottom-bar") !== null).toBe(!wide);
    // The review item is disabled until a document is opened; clicking it changes nothing.
    const review = q(`${prefix}-review`) as HTMLButtonElement;
    expect(review.disabled).toBe(true);
    await act(async () => review.click());
    expect(q("app-shell")!.dataset.view).toBe("upload");

    await drop("/docs/Contract.PDF");
    const screen = q("review-view")!;
    expect([screen.dataset.documentId, screen.dataset.fileType]).toEqual(["id-of-/docs/Contract.PDF", "pdf"]);
    expect(win.calls.filter((c) => c.cmd === "get_redactions").map((c) => c.args)).toEqual([
      { documentId: "id-of-/docs/Contract.PDF" },
    ]);
    expect((q(`${prefix}-review`) as HTMLButtonElement).disabled).toBe(false);
    // The bottom-sheet sidebar exists only in a narrow window.
    expect(q("sidebar-probe")).not.toBeNull();
    expect(q("sidebar-mobile") !== null).toBe(!wide);
    await act(async () => q(`${prefix}-history`)!.click());
    expect(q("app-shell")!.dataset.view).toBe("history");
    await act(async () => q(`${prefix}-review`)!.click());
    expect(q("review-view")!.dataset.documentId).toBe("id-of-/docs/Contract.PDF");
  });

  it("hands the sidebar only the current document's export functions", async () => {
    const { drop } = await shell(1280);
    const rect = { page: 0, x: 1, y: 2, width: 3, height: 4, category: "Email" };
    await drop("/a.pdf");
    const viewerA = seen.viewer.at(-1);
    expect(seen.sidebar.at(-1).getPdfRects()).toEqual([]);
    viewerA.onRectsReady(() => [rect]);
    expect(seen.sidebar.at(-1).getPdfRects()).toEqual([rect]);
    await drop("/b.pdf");
    expect(seen.viewer.at(-1).documentId).toBe("id-of-/b.pdf");
    // A late report of the earlier viewer does not count for b.
    viewerA.onRectsReady(() => [rect, rect]);
    expect(seen.sidebar.at(-1).getPdfRects()).toEqual([]);
    seen.viewer.at(-1).onRectsReady(() => [rect]);
    expect(seen.sidebar.at(-1).getPdfRects()).toEqual([rect]);
  });

  it("says in the export notice when the file could not be opened, for that export only", async () => {
    const { q, drop } = await shell(1280);
    await drop("/a.pdf");
    const sidebar = seen.sidebar.at(-1);
    await act(async () => sidebar.onExportSuccess("/x/clean/a_redacted.pdf"));
    expect(q("export-toast-open-failed")).toBeNull();
    await act(async () => sidebar.onOpenFailure("/x/clean/a_redacted.pdf", "no program is available to open it"));
    const failed = q("export-toast-open-failed")!;
    expect(failed.textContent).toBe(
      "It could not be opened here: no program is available to open it. The file is at /x/clean/a_redacted.pdf",
    );
    // A new export starts without it; a late failure of another path is not shown.
    await act(async () => sidebar.onExportSuccess("/x/clean/a_redacted_2.pdf"));
    expect(q("export-toast-open-failed")).toBeNull();
    await act(async () => sidebar.onOpenFailure("/x/clean/a_redacted.pdf", "late"));
    expect(q("export-toast-open-failed")).toBeNull();
  });

  it("keeps the export notice across screens until a document is opened or it is closed", async () => {
    const { q, view, drop } = await shell(1280);
    await drop("/a.pdf");
    await act(async () => seen.sidebar.at(-1).onExportSuccess("/x/clean/a_redacted.pdf"));
    expect(q("export-toast-file")!.textContent).toBe("a_redacted.pdf");
    await act(async () => q("nav-history")!.click());
    await act(async () => q("nav-review")!.click());
    expect(q("export-toast")).not.toBeNull();
    await drop("/b.pdf");
    expect(q("export-toast")).toBeNull();
    await act(async () => seen.sidebar.at(-1).onExportSuccess("/x/clean/b_redacted.pdf"));
    await act(async () => q("export-toast-close")!.click());
    expect(q("export-toast")).toBeNull();
    // Advanced mode survives opening a document.
    await act(async () => seen.sidebar.at(-1).onToggleAdvanced());
    await drop("/c.docx");
    expect([seen.viewer.at(-1).advancedMode, seen.sidebar.at(-1).fileType]).toEqual([true, "docx"]);
    expect(view.container.textContent).not.toContain("Export Complete");
  });
});

describe("export notice", () => {
  it.each([
    ["C:\\Users\\ana\\AppData\\clean\\Contract_redacted.pdf", "Contract_redacted.pdf"],
    ["/home/ana/.local/share/clean/Letter_redacted.docx", "Letter_redacted.docx"],
    ["C:\\data/clean\\mixed_redacted.pdf", "mixed_redacted.pdf"],
    ["plain_redacted.pdf", "plain_redacted.pdf"],
  ])("names %s as %s", (path, name) => expect(fileNameOf(path)).toBe(name));
});

describe("export sources", () => {
  const rect = { page: 0, x: 1, y: 2, width: 3, height: 4, category: "Email" };
  const page = { jpegBase64: "AA==", width: 1, height: 1, pageWidth: 1, pageHeight: 1 };

  it("answers empty lists before any viewer reported, and only the current document's functions after", async () => {
    const s = createExportSources(20);
    expect(s.rectsFor(null)).toEqual([]);
    expect(s.rectsFor("a")).toEqual([]);
    await expect(s.flatPagesFor(null)).resolves.toEqual([]);
    s.setRects("a", () => [rect]);
    s.setFlatPages("a", async () => [page]);
    expect(s.rectsFor("a")).toEqual([rect]);
    await expect(s.flatPagesFor("a")).resolves.toEqual([page]);
    // Document b is open; a's functions must not be used for it.
    expect(s.rectsFor("b")).toEqual([]);
    await expect(s.flatPagesFor("b")).rejects.toBeInstanceOf(ExportNotReadyError);
  });

  it("an export of the current document waits for its viewer's function", async () => {
    const s = createExportSources(1000);
    s.setFlatPages("a", async () => [page, page]);
    const pending = s.flatPagesFor("b");
    s.setFlatPages("b", async () => [page]);
    await expect(pending).resolves.toEqual([page]);
  });
});
