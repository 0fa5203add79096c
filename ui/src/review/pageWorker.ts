// Renders flattened export pages off the page's thread: opens its own copy of
// the document with the PDF library (parsing in this thread too), then draws
// each page it is given, paints that page's boxes and answers with the page's
// JPEG bytes, moved to the page. Pages are drawn one after another; a page's JPEG is encoded
// while the next page is drawn in the other of two canvases.
//
// A page that needs what a worker cannot do here (a filter of the page's
// document: transfer functions, luminosity masks) is answered "fallback",
// and the page's own thread renders it as before.
import "./pdfjs/stream-iterator.mjs";
import { getDocument, type PDFDocumentProxy, type PDFPageProxy } from "pdfjs-dist";
import { ExportRefusal } from "./exportRefusal";
import { draw_flat_page, jpeg_blob_bytes, type PlacedFinding } from "./flatPage";
import type { TextSpan } from "./layout";
import { pdf_open_options, PDF_ASSET_ROOT } from "./pdfDocument";
import type { PageJob, PageReply, PageWorkerRequest } from "./pageWorkerProtocol";

interface Scope {
  onmessage: ((e: MessageEvent<PageWorkerRequest>) => void) | null;
  postMessage(message: PageReply, transfer?: Transferable[]): void;
  fonts?: FontFaceSet;
}

const scope = self as unknown as Scope;

// Set when the library asked for a filter while drawing the current page.
let filtered = false;

/** The library's filters: none here, and the page that wants one goes back to the page's thread. */
class NoFilterFactory {
  addFilter(maps: unknown) {
    if (maps) filtered = true;
    return "none";
  }
  addHCMFilter() {
    filtered = true;
    return "none";
  }
  addAlphaFilter(map: unknown) {
    if (map) filtered = true;
    return "none";
  }
  addLuminosityFilter() {
    filtered = true;
    return "none";
  }
  addHighlightHCMFilter() {
    filtered = true;
    return "none";
  }
  destroy() {}
}

/** The library's scratch canvases, as OffscreenCanvases. */
class OffscreenCanvasFactory {
  create(width: number, height: number) {
    if (width <= 0 || height <= 0) throw new Error("Invalid canvas size");
    const canvas = new OffscreenCanvas(width, height);
    return { canvas, context: canvas.getContext("2d", { willReadFrequently: true }) };
  }
  reset(entry: { canvas: OffscreenCanvas | null }, width: number, height: number) {
    if (!entry.canvas) throw new Error("Canvas is not specified");
    if (width <= 0 || height <= 0) throw new Error("Invalid canvas size");
    entry.canvas.width = width;
    entry.canvas.height = height;
  }
  destroy(entry: { canvas: OffscreenCanvas | null; context: unknown }) {
    if (!entry.canvas) throw new Error("Canvas is not specified");
    entry.canvas.width = entry.canvas.height = 0;
    entry.canvas = null;
    entry.context = null;
  }
}

let doc: PDFDocumentProxy | null = null;

async function open(data: ArrayBuffer): Promise<void> {
  // The library parses in this thread: its worker module, loaded here, takes the place of its own worker.
  if (!(globalThis as { pdfjsWorker?: unknown }).pdfjsWorker) await import(/* @vite-ignore */ `${PDF_ASSET_ROOT}pdf.worker.min.mjs`);
  const fonts = scope.fonts;
  doc = await getDocument({
    ...pdf_open_options(new Uint8Array(data)),
    // Fonts go to this worker's font set; without one, glyphs are drawn as paths.
    ownerDocument: fonts ? ({ fonts } as unknown as Document) : undefined,
    disableFontFace: !fonts,
    useWorkerFetch: true,
    isOffscreenCanvasSupported: true,
    CanvasFactory: OffscreenCanvasFactory,
    FilterFactory: NoFilterFactory,
  } as Parameters<typeof getDocument>[0]).promise;
}

interface TextItem {
  str?: unknown;
  transform?: unknown;
  fontName?: unknown;
}

const same_numbers = (a: unknown, b: readonly number[] | undefined) =>
  Array.isArray(a) && b !== undefined && a.length === b.length && a.every((v, i) => v === b[i]);

// The page thread's font names and this worker's, as learnt from the pages
// so far: a font keeps its name in a document, whatever the page.
const fontNames = new Map<string, string | undefined>();

/**
 * Points the spans of the placed findings at this worker's fonts. The library
 * names a document's fonts in the order it meets them, so the names the
 * page's thread gave its spans may stand for other fonts here: each span
 * takes the font name of the same text item of this worker's own copy,
 * read from the page's text unless every font of the spans is known by
 * now. False when an item is not the span's (its text or place differs) or
 * a font would get two names.
 */
async function take_own_font_names(page: PDFPageProxy, placed: readonly PlacedFinding[]): Promise<boolean> {
  // Pieces may share a span: each span is renamed once.
  const seen = new Set<TextSpan>();
  const spans = placed.flatMap(({ pieces }) => pieces).filter(({ span }) => !seen.has(span) && seen.add(span));
  const rename_all = () => {
    for (const { span } of spans) {
      if (span.fontName === undefined) continue;
      const own = fontNames.get(span.fontName);
      if (own === undefined) delete span.fontName;
      else span.fontName = own;
    }
  };
  if (spans.every(({ span }) => span.fontName === undefined || fontNames.has(span.fontName))) {
    rename_all();
    return true;
  }
  // The spans of a page are its text items that hold text, in order.
  const items = ((await page.getTextContent()).items as TextItem[]).filter(
    (it) => typeof it.str === "string" && it.str !== "" && Array.isArray(it.transform),
  );
  const own = spans.map(({ span, spanIndex }) => {
    const item = spanIndex === undefined ? undefined : items[spanIndex];
    if (!item || item.str !== span.text || !same_numbers(item.transform, span.transform)) return null;
    return { span, name: typeof item.fontName === "string" ? item.fontName : undefined };
  });
  if (own.some((o) => o === null)) return false;
  for (const o of own) {
    const { span, name } = o!;
    if (span.fontName === undefined) continue;
    if (fontNames.has(span.fontName) && fontNames.get(span.fontName) !== name) return false;
    fontNames.set(span.fontName, name);
  }
  rename_all();
  return true;
}

/** A canvas of this worker, free again once the JPEG of the page last drawn in it is out. */
interface Slot {
  canvas: OffscreenCanvas | null;
  free: Promise<unknown>;
}

// Two canvases in turn: a page is drawn in one while the other's page is
// still being encoded, and a canvas takes a new page only once its last
// page's JPEG is out.
const slots: Slot[] = [
  { canvas: null, free: Promise.resolve() },
  { canvas: null, free: Promise.resolve() },
];
let turn = 0;

/** Draws the page; the answer comes once its JPEG is out. */
async function page(job: PageJob): Promise<{ reply: Promise<PageReply> }> {
  if (!doc) throw new Error("No document is open in the page worker");
  const page = await doc.getPage(job.pageNum);
  const slot = slots[turn++ % slots.length];
  try {
    if (!(await take_own_font_names(page, job.placed))) return { reply: Promise.resolve({ tarnel: true, id: job.id, fallback: "text" }) };
    await slot.free;
    const canvas = (slot.canvas ??= new OffscreenCanvas(1, 1));
    filtered = false;
    const size = await draw_flat_page(page, canvas, job.placed, job.style, job.layoutScale, job.approved ?? []);
    if (filtered) return { reply: Promise.resolve({ tarnel: true, id: job.id, fallback: "filter" }) };
    const reply = canvas
      .convertToBlob({ type: "image/jpeg", quality: 0.92 })
      .then(async (blob): Promise<PageReply> => {
        const jpeg = (await jpeg_blob_bytes(blob)).buffer as ArrayBuffer;
        return { tarnel: true, id: job.id, image: { jpeg, ...size } };
      });
    slot.free = reply.catch(() => {});
    return { reply };
  } finally {
    page.cleanup();
  }
}

const failure = (id: number, err: unknown): PageReply =>
  err instanceof ExportRefusal
    ? { tarnel: true, id, error: err.message, refusal: { key: err.key, params: err.params } }
    : { tarnel: true, id, error: String(err instanceof Error ? err.message : err) };

// Every request waits until the one before it is drawn, whatever became of it.
let previous: Promise<unknown> = Promise.resolve();

scope.onmessage = (e) => {
  const req = e.data;
  if (!req || (req.kind !== "open" && req.kind !== "page")) return;
  const run = previous.then(async (): Promise<{ reply: Promise<PageReply> }> => {
    if (req.kind === "open") {
      await open(req.data);
      return { reply: Promise.resolve({ tarnel: true, id: req.id, opened: true }) };
    }
    return page(req);
  });
  previous = run.catch(() => {});
  run
    .then((r) => r.reply)
    .then(
      (reply) => scope.postMessage(reply, reply.image ? [reply.image.jpeg] : []),
      (err: unknown) => scope.postMessage(failure(req.id, err)),
    );
};
