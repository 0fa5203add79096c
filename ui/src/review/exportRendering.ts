// Export rendering: the rectangle list and the flattened page images of the
// document under review. Both are built from the placement of the approved
// findings on the viewer's page layouts, with the findings read when the
// function is called, so an export started after a later approval covers it.
// A finding that cannot be placed on its page is never skipped: the export
// is refused instead (an export either covers every approved finding or
// writes nothing).

import { write_ahead } from "../client/bridge";
import type { PageImageData, Redaction, RedactionRect } from "../client/commands";
import { bounding_box, piece_corners, pixel_box, type CharRange } from "./boxGeometry";
import { font_lookup, span_char_widths, type FontLookup, type FontStore } from "./glyphWidths";
import type { PageLayout, TextSpan } from "./layout";
import { canvas_encoder, open_worker_encoder, type JpegEncoder, type PageCanvas } from "./jpegEncoder";
import { match_redactions_to_spans } from "./placement";


/** A refusal the sidebar shows translated: `key` is a catalogue key. */
export class ExportRefusal extends Error {
  readonly key: string;
  readonly params: Record<string, string | number>;
  constructor(key: string, message: string, params: Record<string, string | number> = {}) {
    super(message);
    this.name = "ExportRefusal";
    this.key = key;
    this.params = params;
  }
}

/** The fields of a finding the export reads. */
export type ExportFinding = Pick<
  Redaction,
  "status" | "page" | "original_text" | "replacement" | "category" | "start_offset" | "end_offset"
>;

export interface PlacedFinding<F extends ExportFinding = ExportFinding> {
  finding: F;
  spans: TextSpan[];
  /** The characters of each of those spans that the finding covers. */
  pieces: CoveredPiece[];
}

export interface CoveredPiece extends CharRange {
  span: TextSpan;
}

export interface PagePlan<F extends ExportFinding = ExportFinding> {
  pageIndex: number;
  placed: PlacedFinding<F>[];
}

export interface ExportPlan<F extends ExportFinding = ExportFinding> {
  pages: PagePlan<F>[];
  /** Approved findings that cover nothing, and their pages (from 1, ascending). */
  unplaced: { count: number; pages: number[] };
}

/** The findings whose status is exactly "approved", in store order. */
export function approved_findings<F extends ExportFinding>(findings: readonly F[]): F[] {
  return findings.filter((f) => f.status === "approved");
}

/**
 * Places every approved finding on its page. A finding whose page has no
 * layout, or whose text was not found there, counts as unplaced.
 */
export function plan_export<F extends ExportFinding>(
  layouts: readonly PageLayout[],
  findings: readonly F[],
): ExportPlan<F> {
  const approved = approved_findings(findings);
  const byPage = new Map<number, F[]>();
  for (const f of approved) {
    const list = byPage.get(f.page);
    if (list) list.push(f);
    else byPage.set(f.page, [f]);
  }
  const pages: PagePlan<F>[] = [];
  const unplacedPages = new Set<number>();
  let unplaced = 0;
  layouts.forEach((layout, pageIndex) => {
    const mine = byPage.get(pageIndex) ?? [];
    byPage.delete(pageIndex);
    const placed: PlacedFinding<F>[] = [];
    for (const m of mine.length ? match_redactions_to_spans(layout, mine) : []) {
      if (m.rects.length === 0) {
        unplaced++;
        unplacedPages.add(pageIndex);
      } else {
        const pieces = m.pieces.map((p) => ({ span: layout.textSpans[p.span], from: p.from, to: p.to }));
        placed.push({ finding: m.redaction, spans: m.rects, pieces });
      }
    }
    pages.push({ pageIndex, placed });
  });
  for (const [page, rest] of byPage) {
    unplaced += rest.length;
    unplacedPages.add(page);
  }
  const sorted = [...unplacedPages].sort((a, b) => a - b).map((p) => p + 1);
  return { pages, unplaced: { count: unplaced, pages: sorted } };
}

/** Refuses a plan that leaves an approved finding uncovered. */
export function refuse_unplaced(plan: ExportPlan): void {
  const { count, pages } = plan.unplaced;
  if (count === 0) return;
  const list = pages.join(", ");
  throw new ExportRefusal(
    "sidebar.exportErrorUnplaced",
    `${count} approved redaction(s) could not be found on page(s) ${list}; nothing was exported.`,
    { count, pages: list },
  );
}

/** The corners in PDF user space of the box over a covered piece, measured with the fonts where they are loaded. */
export function covered_corners(piece: CoveredPiece, fonts?: FontLookup) {
  return piece_corners(piece.span, piece, span_char_widths(piece.span, fonts));
}

/**
 * One rectangle per matched span, in page, store and span order: the upright
 * box of the finding's characters in it (all zeros for a DOCX, whose spans
 * have no PDF geometry).
 */
export function rects_from_plan(plan: ExportPlan, fonts?: FontLookup): RedactionRect[] {
  const rects: RedactionRect[] = [];
  for (const page of plan.pages) {
    for (const { finding, pieces } of page.placed) {
      for (const piece of pieces) {
        const b = bounding_box(covered_corners(piece, fonts));
        const r: RedactionRect = {
          page: page.pageIndex,
          x: b.x,
          y: b.y,
          width: b.width,
          height: b.height,
          category: finding.category,
        };
        if (finding.replacement !== "") r.replacement = finding.replacement;
        rects.push(r);
      }
    }
  }
  return rects;
}

// ---- Painting ----------------------------------------------------------

/** Maps a point of PDF user space to canvas pixels. */
export type ToCanvas = (x: number, y: number) => readonly number[];

/** The label's font size: 0.85 of the run's height, at most 14 CSS px at the export's scale. */
export function label_font_px(runHeightPx: number, f: number): number {
  return Math.min(0.85 * runHeightPx, 14 * f);
}

export function label_text(finding: Pick<ExportFinding, "replacement" | "category">): string {
  return finding.replacement !== "" ? finding.replacement : `[${finding.category}]`;
}

export type RedactionStyle = "text_replace" | "black_bar";

/** Only "text_replace" selects labels; anything else, or nothing, black bars. */
export function read_redaction_style(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): RedactionStyle {
  let value: string | null = null;
  try {
    value = storage?.getItem("tarnel_redaction_style") ?? null;
  } catch {
    value = null;
  }
  return value === "text_replace" ? "text_replace" : "black_bar";
}

type Paint = Pick<CanvasRenderingContext2D, "fillStyle" | "font" | "fillRect" | "fillText">;

/** Paints the placed findings of one page, each over its own characters; later boxes cover earlier ones. */
export function paint_page(
  ctx: Paint,
  placed: readonly PlacedFinding[],
  style: RedactionStyle,
  toCanvas: ToCanvas,
  scale: number,
  f: number,
  fonts?: FontLookup,
): void {
  for (const { finding, pieces } of placed) {
    for (const piece of pieces) {
      const span = piece.span;
      const box = pixel_box(covered_corners(piece, fonts), toCanvas);
      if (style === "text_replace") {
        ctx.fillStyle = "#ffffff";
        ctx.fillRect(box.x, box.y, box.width, box.height);
        ctx.fillStyle = "#666666";
        ctx.font = `${label_font_px(span.pdfHeight * scale, f)}px Helvetica, Arial, sans-serif`;
        ctx.fillText(label_text(finding), box.x + 1, box.y + box.height - 2, box.width);
      } else {
        ctx.fillStyle = "#000000";
        ctx.fillRect(box.x, box.y, box.width, box.height);
      }
    }
  }
}

const JPEG_PREFIX = "data:image/jpeg;base64,";

const not_jpeg = (got: string) =>
  new ExportRefusal(
    "sidebar.exportErrorNotJpeg",
    `The page images could not be encoded as JPEG (the encoder gave ${got || "nothing"}); nothing was exported.`,
  );

/**
 * The canvas as JPEG at quality 0.92, in base64. A platform whose encoder
 * answers with another type (a PNG, or nothing) fails the export here rather
 * than hand the core something it would write into the PDF as a JPEG. The
 * encoding runs off this thread where the platform can.
 */
export async function encode_jpeg(canvas: Pick<HTMLCanvasElement, "toBlob"> | Pick<OffscreenCanvas, "convertToBlob">): Promise<string> {
  const blob =
    "convertToBlob" in canvas
      ? await canvas.convertToBlob({ type: "image/jpeg", quality: 0.92 }).catch(() => null)
      : await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.92));
  return jpeg_blob_base64(blob);
}

/** The base64 of an encoder's JPEG blob; refuses anything else. */
export async function jpeg_blob_base64(blob: Blob | null): Promise<string> {
  if (!blob || blob.type !== "image/jpeg") throw not_jpeg(blob ? blob.type || "untyped data" : "");
  const url = await new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("The page image could not be read"));
    reader.readAsDataURL(blob);
  });
  // "/9j/" is the base64 of the JPEG start marker FF D8 FF.
  if (!url.startsWith(JPEG_PREFIX) || !url.startsWith("/9j/", JPEG_PREFIX.length)) throw not_jpeg("data that is not JPEG");
  return url.slice(JPEG_PREFIX.length);
}

// ---- The two functions the viewer hands up ------------------------------

/** The findings as the store holds them now (read at every call), or a fixed list. */
export type FindingsSource = readonly ExportFinding[] | (() => readonly ExportFinding[]);

export type RectsFunction = () => RedactionRect[];
export type FlatPagesFunction = () => Promise<PageImageData[]>;

const read_findings = (source: FindingsSource) => (typeof source === "function" ? source() : source);

interface ViewportLike {
  width: number;
  height: number;
  convertToViewportPoint(x: number, y: number): number[];
}
interface PdfPageLike {
  getViewport(params: { scale: number }): ViewportLike;
  render(params: { canvas: HTMLCanvasElement; viewport: never }): { promise: Promise<unknown> };
  /** The document's loaded objects, its fonts among them once a page is rendered. */
  commonObjs?: FontStore;
  cleanup?(): unknown;
}
export interface PdfDocLike {
  numPages: number;
  getPage(pageNumber: number): Promise<PdfPageLike>;
}

export interface FlatPagesDeps {
  createCanvas: () => PageCanvas;
  readStyle: () => RedactionStyle;
  /** The encoder of one export (closed at its end); the canvas's own encoder without it. */
  openEncoder?: () => Promise<JpegEncoder>;
  /** Given each page image once it is done, to write its part of the request while pages still render. */
  writeAhead?: (page: PageImageData) => void;
}

/** Workers that encode page images while this thread renders the next pages. */
export const JPEG_WORKERS = 4;

async function open_default_encoder(): Promise<JpegEncoder> {
  const workers = await open_worker_encoder({
    count: JPEG_WORKERS,
    makeWorker: () => new Worker(new URL("./jpegWorker.ts", import.meta.url), { type: "module" }),
    fromBlob: jpeg_blob_base64,
  });
  console.log(`[Tarnel] Page images are encoded ${workers ? "in workers" : "on the page"}`);
  return workers ?? canvas_encoder(encode_jpeg);
}

const defaultDeps: FlatPagesDeps = {
  // An OffscreenCanvas gives its pixels to the encoder without a copy.
  createCanvas: () => (typeof OffscreenCanvas === "function" ? new OffscreenCanvas(1, 1) : document.createElement("canvas")),
  readStyle: () => read_redaction_style(),
  openEncoder: open_default_encoder,
  writeAhead: write_ahead,
};

/** Pages rendered and encoded at once: the PDF worker prepares one while this thread paints another. */
export const FLAT_PAGES_IN_FLIGHT = 4;

/**
 * `run` over every item, at most `limit` at once, the results in the items'
 * order. After a failure no further item starts; the first failure is
 * thrown once the running ones have ended.
 */
export async function in_order<T, R>(items: readonly T[], limit: number, run: (item: T) => Promise<R>): Promise<R[]> {
  const out: R[] = new Array(items.length);
  let next = 0;
  let failed: { error: unknown } | null = null;
  const lane = async () => {
    while (!failed && next < items.length) {
      const i = next++;
      try {
        out[i] = await run(items[i]);
      } catch (error) {
        failed ??= { error };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(limit, items.length)) }, lane));
  if (failed) throw (failed as { error: unknown }).error;
  return out;
}

/** The export's pixel scale: twice the page's size in points. */
export const FLAT_SCALE = 2;

/**
 * The rectangle function: the rectangles of the approved findings, placed
 * on the layouts. Give it the store's findings as a function, so that every
 * call reads the list of that moment. It refuses (throws an ExportRefusal)
 * when an approved finding cannot be placed on its page, and gives an empty
 * list only when nothing is approved. Each rectangle covers its finding's
 * characters where `fonts` has the run's font loaded, else the whole run.
 */
export function make_rects_function(layouts: readonly PageLayout[], findings: FindingsSource, fonts?: FontLookup): RectsFunction {
  return () => {
    const plan = plan_export(layouts, read_findings(findings));
    refuse_unplaced(plan);
    return rects_from_plan(plan, fonts);
  };
}

/**
 * The flat-page function: every page rendered from the PDF at scale 2 with
 * the approved findings painted in, as JPEG, a few pages at once (encoded
 * in workers where the engine can). The
 * findings and the redaction style are read once, when it is called. It
 * refuses when an approved finding cannot be placed, when the layouts are not
 * those of every page of `pdfDoc`, and when the encoder gives no JPEG.
 */
export function make_flat_pages_function(
  pdfDoc: PdfDocLike,
  layouts: readonly PageLayout[],
  findings: FindingsSource,
  deps: FlatPagesDeps = defaultDeps,
): FlatPagesFunction {
  return async () => {
    const plan = plan_export(layouts, read_findings(findings));
    refuse_unplaced(plan);
    const pageCountRefusal = (got: number) =>
      new ExportRefusal(
        "sidebar.exportErrorPageCount",
        `The document has ${pdfDoc.numPages} pages but ${got} were prepared for export; nothing was exported.`,
        { expected: pdfDoc.numPages, got },
      );
    if (layouts.length !== pdfDoc.numPages) throw pageCountRefusal(layouts.length);
    const style = deps.readStyle();
    const flat_page = async ({ pageIndex, placed }: PagePlan): Promise<PageImageData> => {
      const layout = layouts[pageIndex];
      const page = await pdfDoc.getPage(layout.pageNum);
      const viewport = page.getViewport({ scale: FLAT_SCALE });
      const base = page.getViewport({ scale: 1 });
      const canvas = spare.pop() ?? deps.createCanvas();
      const width = Math.floor(viewport.width);
      const height = Math.floor(viewport.height);
      canvas.width = width;
      canvas.height = height;
      let taken: { done: Promise<string> };
      try {
        // A canvas that is read back keeps its pixels in memory: no copy back from the GPU.
        const ctx = canvas.getContext("2d", { willReadFrequently: true });
        if (!ctx) throw new Error("No 2D canvas context for the export");
        // The PDF library draws in an OffscreenCanvas as in a canvas element; its types name only the element.
        await page.render({ canvas: canvas as HTMLCanvasElement, viewport: viewport as never }).promise;
        if (placed.length) {
          const toCanvas: ToCanvas = (x, y) => viewport.convertToViewportPoint(x, y);
          // The page's fonts are loaded now that it is rendered.
          paint_page(ctx, placed, style, toCanvas, FLAT_SCALE, FLAT_SCALE / layout.scale, font_lookup(page.commonObjs));
        }
        taken = await encoder.take(canvas);
      } finally {
        spare.push(canvas);
        page.cleanup?.();
      }
      const image = { jpegBase64: await taken.done, width, height, pageWidth: base.width, pageHeight: base.height };
      deps.writeAhead?.(image);
      return image;
    };
    // A page's canvas serves the next page once the encoder has taken its
    // pixels: a new canvas for every page costs its pixel allocation each time.
    const spare: PageCanvas[] = [];
    const encoder = await (deps.openEncoder ?? (async () => canvas_encoder(encode_jpeg)))();
    let out: PageImageData[];
    try {
      out = await in_order(plan.pages, FLAT_PAGES_IN_FLIGHT, flat_page);
    } finally {
      encoder.close();
      // Give the pixels back now rather than at the next collection.
      for (const canvas of spare) {
        canvas.width = 0;
        canvas.height = 0;
      }
    }
    if (out.length !== pdfDoc.numPages) throw pageCountRefusal(out.length);
    return out;
  };
}
