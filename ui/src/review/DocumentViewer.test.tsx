import { act } from "react";

// The PDF library needs a browser; a PDF here is a stand-in with text items only.
vi.mock("pdfjs-dist", () => ({ getDocument: vi.fn(), GlobalWorkerOptions: {} }));

import { getDocument } from "pdfjs-dist";

import { I18nextProvider } from "react-i18next";
import { createI18n } from "../i18n";
import { fakeWindow } from "../test/fakeWindow";
import { deferred, flush, mount } from "../test/render";
import DocumentViewer from "./DocumentViewer";
import { useRedactionStore, type RedactionStore } from "./redactionStore";
import { FOLLOW_POLL_MS, SCAN_DONE_REFUSAL } from "./scanRegistry";

// A DOCX whose name occurs twice, once on each of two lines.
const TEXT = "Call Ann Lee\n\nAnn Lee wrote ünd Ann Lee\n";
const bytes = (s: string) => new TextEncoder().encode(s).length;

function core(status: string) {
  const state = {
    status,
    scans: [] as ReturnType<typeof deferred<number>>[],
    rows: [] as Record<string, unknown>[],
    // When set, the record is answered only once this is resolved.
    recordGate: null as Promise<void> | null,
    // When set, the pages are read only once this is resolved.
    extractGate: null as Promise<void> | null,
    // When set, a scan is refused with this text.
    scanRefusal: null as string | null,
  };
  const win = fakeWindow((cmd, args) => {
    switch (cmd) {
      case "get_document": {
        const record = () => ({ id: args.id, file_type: "docx", filename: "note.docx", status: state.status, pii_count: state.rows.length });
        return state.recordGate ? state.recordGate.then(record) : record();
      }
      case "extract_docx_text":
        return state.extractGate ? state.extractGate.then(() => [TEXT]) : [TEXT];
      case "scan_document_text": {
        if (state.scanRefusal) throw state.scanRefusal;
        const d = deferred<number>();
        state.scans.push(d);
        return d.promise;
      }
      case "get_redactions":
        return state.rows;
      case "add_manual_redaction":
        return "m1";
      default:
        return null;
    }
  });
  return { state, win };
}

let shown: RedactionStore | null = null;
function Review({ advancedMode = false, justUploaded = false, id = "d1" }: { advancedMode?: boolean; justUploaded?: boolean; id?: string }) {
  const store = useRedactionStore(id);
  shown = store;
  return (
    <DocumentViewer
      documentId={id}
      onRectsReady={() => {}}
      onFlatPagesReady={() => {}}
      advancedMode={advancedMode}
      redactionsHook={store}
      justUploaded={justUploaded}
    />
  );
}

const i18n = createI18n();
const open = (advancedMode = false, justUploaded = false, id = "d1") =>
  mount(
    <I18nextProvider i18n={i18n}>
      <Review advancedMode={advancedMode} justUploaded={justUploaded} id={id} />
    </I18nextProvider>,
  );

let restore: (() => void) | undefined;
beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  void i18n.changeLanguage("en");
});
afterEach(() => restore?.());

const finding = (id: string, text: string, from: number) => ({
  id,
  document_id: "d1",
  page: 0,
  start_offset: from,
  end_offset: from + bytes(text),
  original_text: text,
  replacement: "[REDACTED NAME]",
  category: "PersonName",
  detection_layer: "heuristic",
  confidence: 0.8,
  status: "pending",
  reviewed_at: null,
});

describe("document viewer", () => {
  it("scans once: a viewer opened again during the scan shows its progress and reloads at its end", async () => {
    const { state, win } = core("processing");
    restore = win.restore;
    const first = await open();
    await flush();
    expect(state.scans).toHaveLength(1);
    await act(async () => win.emit("scan-progress", { documentId: "d1", page: 0, totalPages: 1, llmActive: true, phase: "llm" }));
    await act(async () => win.emit("llm-progress", { documentId: "d1", page: 0, tokensGenerated: 0, phase: "chunk 1/2" }));
    await first.unmount();

    const again = await open();
    await flush();
    expect(state.scans).toHaveLength(1);
    const q = (id: string) => again.container.querySelector(`[data-testid="${id}"]`);
    expect(q("viewer-scanning")?.textContent).toBe("Scanning for PII... (1/1 · AI: chunk 1/2)");

    // Two findings of one name: each boxed on its own line.
    const second = TEXT.lastIndexOf("Ann Lee");
    state.rows = [finding("r1", "Ann Lee", 5), finding("r2", "Ann Lee", bytes(TEXT.slice(0, second)))];
    state.status = "review";
    const before = win.calls.filter((c) => c.cmd === "get_redactions").length;
    const sheet = q("docx-page");
    expect(sheet).not.toBeNull();
    const record = deferred<void>();
    state.recordGate = record.promise;
    await act(async () => state.scans[0].resolve(2));
    await flush();
    await flush();
    // While the record is fetched again, the page stays as it is, with its boxes.
    expect([q("viewer-loading"), q("docx-page")]).toEqual([null, sheet]);
    expect(q("highlight-box")).not.toBeNull();
    await act(async () => record.resolve());
    await flush();
    expect(q("viewer-scanning")).toBeNull();
    expect(win.calls.filter((c) => c.cmd === "get_redactions").length).toBeGreaterThan(before);
    expect(q("viewer-page-info")?.textContent).toBe("1 page | 2 PII detected");
    const boxTop = (id: string) => (again.container.querySelector(`[data-redaction-id="${id}"]`) as HTMLElement).style.top;
    // Without a layout engine the boxes stand at the lines' rectangles: line 0 and line 2.
    expect([boxTop("r1"), boxTop("r2")]).toEqual(["30px", "66px"]);
    // The page stayed mounted through the reload of the findings and the record.
    expect(q("docx-page")).toBe(sheet);
    await again.unmount();
  });

  // A second tab: the document was opened while another tab scans it.
  it("shows another tab's scan while its pages are read, then the stored findings once", async () => {
    const { state, win } = core("processing");
    restore = win.restore;
    const pages = deferred<void>();
    state.extractGate = pages.promise;
    const view = await open(false, false, "d7");
    await flush();
    const q = (id: string) => view.container.querySelector(`[data-testid="${id}"]`);
    expect(q("viewer-loading")).not.toBeNull();
    await act(async () => win.emit("scan-progress", { documentId: "d7", page: 3, totalPages: 600, llmActive: false, phase: "heuristic" }));
    expect(q("viewer-loading-scan")?.textContent).toBe("Scanning for PII... (4/600)");
    // The other tab's scan ends while the pages are still read here: the record says so.
    state.rows = [finding("r1", "Ann Lee", 5)];
    state.status = "review";
    await act(async () => new Promise((resolve) => setTimeout(resolve, FOLLOW_POLL_MS + 300)));
    expect(q("viewer-loading-scan")).toBeNull();
    await act(async () => pages.resolve());
    await flush();
    await flush();
    expect(state.scans).toHaveLength(0);
    expect(win.calls.some((c) => c.cmd === "scan_document_text")).toBe(false);
    expect(view.container.querySelectorAll('[data-testid="highlight-box"]')).toHaveLength(1);
    expect(q("viewer-page-info")?.textContent).toBe("1 page | 1 PII detected");
    await view.unmount();
  });

  it("takes the core's refusal to scan a document scanned meanwhile as the scan's end", async () => {
    const { state, win } = core("processing");
    restore = win.restore;
    state.rows = [finding("r1", "Ann Lee", 5)];
    state.scanRefusal = SCAN_DONE_REFUSAL;
    const view = await open(false, false, "d8");
    state.status = "review";
    await flush();
    await flush();
    const q = (id: string) => view.container.querySelector(`[data-testid="${id}"]`);
    expect(win.calls.filter((c) => c.cmd === "scan_document_text")).toHaveLength(1);
    expect(q("viewer-error")).toBeNull();
    expect(view.container.querySelectorAll('[data-testid="highlight-box"]')).toHaveLength(1);
    expect(q("viewer-page-info")?.textContent).toBe("1 page | 1 PII detected");
    await view.unmount();
  });

  it.each([
    [true, "processing", true],
    [false, "processing", false],
    [true, "review", false],
  ])("a document that cannot be opened, just uploaded %s and %s, is removed: %s", async (justUploaded, status, removed) => {
    const failure = "Failed to extract DOCX text: Failed to read DOCX zip: invalid Zip archive: no end record";
    const win = fakeWindow((cmd, args) => {
      if (cmd === "get_document") return { id: args.id, file_type: "docx", filename: "note.docx", status, pii_count: 0 };
      if (cmd === "extract_docx_text") throw failure;
      if (cmd === "get_redactions") return [];
      return null;
    });
    restore = win.restore;
    vi.spyOn(console, "error").mockImplementation(() => {});
    const view = await open(false, justUploaded);
    await flush();
    await flush();
    const deletes = win.calls.filter((c) => c.cmd === "delete_document");
    expect(deletes.map((c) => c.args)).toEqual(removed ? [{ id: "d1" }] : []);
    expect(win.calls.some((c) => c.cmd === "scan_document_text")).toBe(false);
    const shown = view.container.querySelector('[data-testid="viewer-error"]')?.textContent;
    expect(shown).toBe(`Error loading document${removed ? "This document could not be opened, so it was not kept." : failure}`);
    await view.unmount();
  });

  it("does not scan a document that a scan has completed", async () => {
    const { state, win } = core("complete");
    restore = win.restore;
    state.rows = [finding("r1", "Ann Lee", 5)];
    const view = await open();
    await flush();
    expect(state.scans).toHaveLength(0);
    expect(view.container.querySelectorAll('[data-testid="highlight-box"]')).toHaveLength(1);
    await view.unmount();
  });

  it("follows an approve, a select and a reject on the page's boxes", async () => {
    const { state, win } = core("complete");
    restore = win.restore;
    const second = TEXT.lastIndexOf("Ann Lee");
    state.rows = [finding("r1", "Ann Lee", 5), finding("r2", "Ann Lee", bytes(TEXT.slice(0, second)))];
    const view = await open();
    await flush();
    const box = (id: string) => view.container.querySelector(`[data-redaction-id="${id}"]`) as HTMLElement | null;
    const look = (id: string) => [box(id)?.style.backgroundColor, box(id)?.style.zIndex];
    const [pending, other] = [look("r1"), box("r2")];
    await act(async () => shown!.updateRedaction("r1", "approved"));
    expect(look("r1")).not.toEqual(pending);
    expect(look("r1")[0]).not.toEqual(look("r2")[0]);
    await act(async () => shown!.setSelectedId("r2"));
    expect([look("r1")[1], look("r2")[1]]).toEqual(["1", "10"]);
    await act(async () => shown!.updateRedaction("r1", "rejected"));
    expect(box("r1")).toBeNull();
    expect(box("r2")).toBe(other);
    await view.unmount();
  });

  it("stores a selected word at the occurrence selected, in bytes of the page text with its line breaks", async () => {
    const { state, win } = core("review");
    restore = win.restore;
    const view = await open(true);
    await flush();
    const line = view.container.querySelector('[data-span="1"]')!;
    const text = line.firstChild!;
    const range = document.createRange();
    const at = text.textContent!.lastIndexOf("Ann Lee");
    range.setStart(text, at);
    range.setEnd(text, at + 7);
    range.getBoundingClientRect = () => new DOMRect(10, 10, 40, 12);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    await act(async () => line.dispatchEvent(new MouseEvent("mouseup", { bubbles: true })));
    const redact = view.container.querySelector('[data-testid="selection-redact"]') as HTMLElement;
    expect(redact).not.toBeNull();
    await act(async () => redact.click());
    await flush();
    const call = win.calls.find((c) => c.cmd === "add_manual_redaction");
    const start = bytes(TEXT.slice(0, TEXT.lastIndexOf("Ann Lee")));
    expect(call?.args).toMatchObject({ documentId: "d1", page: 0, startOffset: start, endOffset: start + 7, originalText: "Ann Lee", replacement: "[REDACTED]", category: "PersonName" });
    expect(state.scans).toHaveLength(0);
    await view.unmount();
  });

  // Pages given as the texts of their items; an empty list is a scanned page.
  // `annotations` holds each page's annotation data.
  function pdfCore(pages: string[][], fileType = "pdf", annotations: unknown[][] = []) {
    const doc = {
      numPages: pages.length,
      getPage: async (n: number) => ({
        getViewport: ({ scale }: { scale: number }) => ({
          width: 612 * scale,
          height: 792 * scale,
          convertToViewportPoint: (x: number, y: number) => [x * scale, (792 - y) * scale],
          convertToPdfPoint: (x: number, y: number) => [x / scale, 792 - y / scale],
        }),
        getTextContent: async () => ({
          items: pages[n - 1].map((str, i) => ({ str, transform: [12, 0, 0, 12, 72, 700 - 20 * i], width: 6 * str.length, height: 12 })),
        }),
        getAnnotations: async () => annotations[n - 1] ?? [],
        render: () => ({ promise: new Promise(() => {}), cancel: () => {} }),
        cleanup: () => {},
      }),
      destroy: async () => {},
    };
    vi.mocked(getDocument).mockReturnValue({ promise: Promise.resolve(doc) } as never);
    return fakeWindow((cmd, args) => {
      switch (cmd) {
        case "get_document":
          return { id: args.id, file_type: fileType, filename: "scan.pdf", status: "review", pii_count: 0 };
        case "get_document_bytes":
          return btoa("%PDF-1.4");
        case "get_redactions":
          return [];
        default:
          return null;
      }
    });
  }

  it("says how many PDF pages have no text, in the current language, and nothing when every page has text", async () => {
    const cases: [string[][], string, string | null][] = [
      [[["Dear Ann,"], [], [" "]], "en", "2 pages have no text (scans or images): they cannot be checked for personal data or redacted here. Export Clean needs at least one approved finding; an export keeps these pages as they are."],
      [[[], ["Dear Ann,"]], "en", "1 page has no text (a scan or an image): it cannot be checked for personal data or redacted here. Export Clean needs at least one approved finding; an export keeps this page as it is."],
      [[[]], "es", "1 página no tiene texto (un escaneo o una imagen): aquí no se puede revisar en busca de datos personales ni redactar. Exportar Limpio necesita al menos un hallazgo aprobado; una exportación deja esta página tal como está."],
      [[[], []], "pt", "2 páginas não têm texto (digitalizações ou imagens): não podem ser verificadas em busca de dados pessoais nem redigidas aqui. Exportar Limpo precisa de pelo menos um achado aprovado; uma exportação mantém estas páginas como estão."],
      [[["Dear Ann,"], ["Regards"]], "en", null],
    ];
    // The stand-in pages have no canvas to paint into.
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    const noCanvas = vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    for (const [pages, lang, want] of cases) {
      const win = pdfCore(pages);
      restore = win.restore;
      await i18n.changeLanguage(lang);
      const view = await open();
      await flush();
      await flush();
      expect(view.container.querySelector('[data-testid="viewer-page-info"]'), JSON.stringify(pages)).not.toBeNull();
      expect(view.container.querySelector('[data-testid="viewer-no-text"]')?.textContent ?? null, JSON.stringify(pages)).toBe(want);
      await view.unmount();
      win.restore();
    }
    quiet.mockRestore();
    noCanvas.mockRestore();
  });

  it("says above each PDF page how many of its fields and notes hold text that is not checked, in the current language", async () => {
    const filled = (fieldValue: string) => ({ subtype: "Widget", fieldType: "Tx", fieldValue, rect: [0, 0, 10, 10], hasAppearance: true });
    const note = { subtype: "Text", contentsObj: { str: "call me" }, rect: [0, 0, 10, 10], hasAppearance: true };
    const popup = { subtype: "Popup", contentsObj: { str: "call me" }, rect: [0, 0, 10, 10] };
    // Drawn nowhere: a note without an appearance.
    const hidden = { ...note, hasAppearance: false };
    const pages = [["Form"], ["Signed"], ["Notes"]];
    const annotations = [[filled("Marta Oliveira"), filled(""), note, popup, hidden], [hidden], [filled("Lisbon")]];
    const cases: [string, (string | null)[]][] = [
      ["en", [
        "Page 1 has 2 form fields and notes whose text is not checked for personal data; any that hold an approved text are covered in the export.",
        null,
        "Page 3 has 1 form field or note whose text is not checked for personal data; if it holds an approved text, it is covered in the export.",
      ]],
      ["es", [
        "La página 1 tiene 2 campos de formulario y notas cuyo texto no se revisa en busca de datos personales; los que contienen un texto aprobado se cubren en la exportación.",
        null,
        "La página 3 tiene 1 campo de formulario o nota cuyo texto no se revisa en busca de datos personales; si contiene un texto aprobado, se cubre en la exportación.",
      ]],
      ["pt", [
        "A página 1 tem 2 campos de formulário e notas cujo texto não é verificado em busca de dados pessoais; os que contêm um texto aprovado são cobertos na exportação.",
        null,
        "A página 3 tem 1 campo de formulário ou nota cujo texto não é verificado em busca de dados pessoais; se contiver um texto aprovado, é coberto na exportação.",
      ]],
    ];
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    const noCanvas = vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    for (const [lang, want] of cases) {
      const win = pdfCore(pages, "pdf", annotations);
      restore = win.restore;
      await i18n.changeLanguage(lang);
      const view = await open();
      await flush();
      await flush();
      // Each notice stands just before its own page.
      const shown = [...view.container.querySelectorAll('[data-testid="pdf-page"]')].map((p) => {
        const before = p.previousElementSibling;
        return before?.getAttribute("data-testid") === "viewer-annotations" ? before.textContent : null;
      });
      expect(shown, lang).toEqual(want);
      await view.unmount();
      win.restore();
    }
    quiet.mockRestore();
    noCanvas.mockRestore();
  });
});
