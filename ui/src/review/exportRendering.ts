// Export rendering: the rectangle list and the flattened page images of the
// document under review. Both are built from the placement of the approved
// findings on the viewer's page layouts, with the findings read when the
// function is called, so an export started after a later approval covers it.
// A finding that cannot be placed on its page is never skipped: the export
// is refused instead (an export either covers every approved finding or
// writes nothing).

import type { PageImageData, Redaction, RedactionRect } from "../client/commands";
import type { PageLayout, TextSpan } from "./layout";
import { canvas_encoder, open_worker_encoder, type JpegEncoder } from "./jpegEncoder";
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
        placed.push({ finding: m.redaction, spans: m.rects });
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

/** One rectangle per matched span, in page, store and span order. */
export function rects_from_plan(plan: ExportPlan): RedactionRect[] {
  const rects: RedactionRect[] = [];
  for (const page of plan.pages) {
    for (const { finding, spans } of page.placed) {
      for (const s of spans) {
        const r: RedactionRect = {
          page: page.pageIndex,
          x: s.pdfX,
          y: s.pdfY,
          width: s.pdfWidth,
          height: s.pdfHeight,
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

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Maps a point of PDF user space to canvas pixels. */
export type ToCanvas = (x: number, y: number) => readonly number[];

/** The share of a run's height its painted box reaches below the baseline. */
export const DESCENT = 0.25;
/** ... and beyond the run's two ends, for glyphs that overhang their advance (a final y or g). */
export const OVERHANG = 0.1;
const SNAP_SLACK = 1e-6;

/**
 * The painted box of a span in canvas pixels: the run's rectangle, from a
 * quarter of its height below the baseline up to its height and a tenth of
 * its height beyond either end, along the run's
 * own direction (its text transform; upright without one), through the
 * page's mapping; the bounding box of its four corners, snapped outward to
 * whole pixels.
 */
export function paint_box(span: TextSpan, toCanvas: ToCanvas, transform?: readonly number[]): Box {
  const t = transform && transform.length === 6 && transform.every(Number.isFinite) ? transform : undefined;
  let ox = span.pdfX;
  let oy = span.pdfY;
  let ux: [number, number] = [1, 0];
  let uy: [number, number] = [0, 1];
  if (t) {
    const la = Math.hypot(t[0], t[1]);
    const lc = Math.hypot(t[2], t[3]);
    if (la > 0 && lc > 0) {
      ux = [t[0] / la, t[1] / la];
      uy = [t[2] / lc, t[3] / lc];
      ox = t[4];
      oy = t[5];
    }
  }
  const w = span.pdfWidth;
  const h = span.pdfHeight;
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const along of [-OVERHANG * h, w + OVERHANG * h]) {
    for (const up of [-DESCENT * h, h]) {
      const [cx, cy] = toCanvas(ox + along * ux[0] + up * uy[0], oy + along * ux[1] + up * uy[1]);
      x0 = Math.min(x0, cx);
      y0 = Math.min(y0, cy);
      x1 = Math.max(x1, cx);
      y1 = Math.max(y1, cy);
    }
  }
  // Rounding noise of the transforms (cos 90° is not quite 0) moves no edge a pixel.
  const left = Math.floor(x0 + SNAP_SLACK);
  const top = Math.floor(y0 + SNAP_SLACK);
  return { x: left, y: top, width: Math.ceil(x1 - SNAP_SLACK) - left, height: Math.ceil(y1 - SNAP_SLACK) - top };
}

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

/** Paints the placed findings of one page; later boxes cover earlier ones. */
export function paint_page(
  ctx: Paint,
  placed: readonly PlacedFinding[],
  style: RedactionStyle,
  toCanvas: ToCanvas,
  scale: number,
  f: number,
  transformOf: (span: TextSpan) => readonly number[] | undefined = () => undefined,
): void {
  for (const { finding, spans } of placed) {
    for (const span of spans) {
      const box = paint_box(span, toCanvas, transformOf(span));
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
export async function encode_jpeg(canvas: Pick<HTMLCanvasElement, "toBlob">): Promise<string> {
  return jpeg_blob_base64(await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.92)));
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
  getTextContent(): Promise<{ items: readonly unknown[] }>;
  cleanup?(): unknown;
}
export interface PdfDocLike {
  numPages: number;
  getPage(pageNumber: number): Promise<PdfPageLike>;
}

export interface FlatPagesDeps {
  createCanvas: () => HTMLCanvasElement;
  readStyle: () => RedactionStyle;
  /** The encoder of one export (closed at its end); the canvas's own encoder without it. */
  openEncoder?: () => Promise<JpegEncoder>;
}

/** Workers that encode page images while this thread renders the next pages. */
export const JPEG_WORKERS = 2;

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
  createCanvas: () => document.createElement("canvas"),
  readStyle: () => read_redaction_style(),
  openEncoder: open_default_encoder,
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
 * The text transforms of a page's runs, by span: the page's text items with
 * text, in order, are its spans (as the layout was built). When the items do
 * not line up with the spans, no transform is used and every box is upright.
 */
export function span_transforms(layout: PageLayout, items: readonly unknown[]): Map<TextSpan, readonly number[]> {
  const runs: { str: string; transform: number[] }[] = [];
  for (const raw of items) {
    const item = raw as { str?: unknown; transform?: unknown };
    if (typeof item.str === "string" && item.str !== "" && Array.isArray(item.transform)) {
      runs.push({ str: item.str, transform: item.transform as number[] });
    }
  }
  const out = new Map<TextSpan, readonly number[]>();
  if (runs.length !== layout.textSpans.length) return out;
  for (let i = 0; i < runs.length; i++) if (runs[i].str !== layout.textSpans[i].text) return new Map();
  layout.textSpans.forEach((span, i) => out.set(span, runs[i].transform));
  return out;
}

/**
 * The rectangle function: the rectangles of the approved findings, placed
 * on the layouts. Give it the store's findings as a function, so that every
 * call reads the list of that moment. It refuses (throws an ExportRefusal)
 * when an approved finding cannot be placed on its page, and gives an empty
 * list only when nothing is approved.
 */
export function make_rects_function(layouts: readonly PageLayout[], findings: FindingsSource): RectsFunction {
  return () => {
    const plan = plan_export(layouts, read_findings(findings));
    refuse_unplaced(plan);
    return rects_from_plan(plan);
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
      const canvas = deps.createCanvas();
      const width = Math.floor(viewport.width);
      const height = Math.floor(viewport.height);
      canvas.width = width;
      canvas.height = height;
      let taken: { done: Promise<string> };
      // The text runs come from the PDF worker while this thread paints.
      const runs = placed.length ? page.getTextContent() : null;
      runs?.catch(() => {});
      try {
        // A canvas that is read back keeps its pixels in memory: no copy back from the GPU.
        const ctx = canvas.getContext("2d", { willReadFrequently: true });
        if (!ctx) throw new Error("No 2D canvas context for the export");
        await page.render({ canvas, viewport: viewport as never }).promise;
        if (runs) {
          const transforms = span_transforms(layout, (await runs).items);
          const toCanvas: ToCanvas = (x, y) => viewport.convertToViewportPoint(x, y);
          paint_page(ctx, placed, style, toCanvas, FLAT_SCALE, FLAT_SCALE / layout.scale, (s) => transforms.get(s));
        }
        taken = await encoder.take(canvas);
      } finally {
        // Give the pixels back now rather than at the next collection.
        canvas.width = 0;
        canvas.height = 0;
        page.cleanup?.();
      }
      return { jpegBase64: await taken.done, width, height, pageWidth: base.width, pageHeight: base.height };
    };
    const encoder = await (deps.openEncoder ?? (async () => canvas_encoder(encode_jpeg)))();
    let out: PageImageData[];
    try {
      out = await in_order(plan.pages, FLAT_PAGES_IN_FLIGHT, flat_page);
    } finally {
      encoder.close();
    }
    if (out.length !== pdfDoc.numPages) throw pageCountRefusal(out.length);
    return out;
  };
}
