// One flattened page: the page drawn at the export's scale with the boxes of
// its approved findings painted in, and its JPEG. Shared by the page's own
// rendering and the page workers, so both draw and encode a page alike: every
// box is built from the finding's own characters, measured with the fonts the
// library loaded for the page. The page is drawn with its annotations as the
// review shows them (form fields and notes in the page's pixels), and every
// annotation whose text holds an approved text is covered whole.

import type { Redaction } from "../client/commands";
import { annotation_covers, type AnnotationCover, type AnnotationData, type ApprovedText } from "./annotationText";
import { piece_corners, pixel_box, type CharRange, type Spacing } from "./boxGeometry";
import { ExportRefusal } from "./exportRefusal";
import { font_lookup, span_measure, type FontLookup, type FontStore } from "./glyphWidths";
import type { PageCanvas } from "./jpegEncoder";
import type { TextSpan } from "./layout";
import { spacing_reader, type PixelSource } from "./spacingProbe";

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
  /** The span's place among its page's spans. */
  spanIndex?: number;
  /** How far past the span's end the next run of its line begins, and how far above it the line above reaches down, where those are close. */
  room?: number;
  headroom?: number;
}

/**
 * The corners in PDF user space of the box over a covered piece, measured
 * with the fonts where they are loaded, and its run's spacing where `spacingOf` reads it.
 */
export function covered_corners(piece: CoveredPiece, fonts?: FontLookup, spacingOf?: (span: TextSpan, widths: readonly number[] | null) => Spacing | null) {
  const { widths, extent } = span_measure(piece.span, fonts);
  return piece_corners(piece.span, piece, widths, { extent, spacing: spacingOf?.(piece.span, widths), room: piece.room, headroom: piece.headroom });
}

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

type Paint = Pick<CanvasRenderingContext2D, "fillStyle" | "font" | "fillRect" | "fillText"> & Partial<PixelSource>;

/**
 * Paints the placed findings of one page, each over its own characters;
 * later boxes cover earlier ones. Every box is placed before any is
 * painted, while the page as drawn still shows where its runs' spacing lies.
 */
export function paint_page(
  ctx: Paint,
  placed: readonly PlacedFinding[],
  style: RedactionStyle,
  toCanvas: ToCanvas,
  scale: number,
  f: number,
  fonts?: FontLookup,
): void {
  const spacingOf = typeof ctx.getImageData === "function" ? spacing_reader(ctx as PixelSource, toCanvas) : undefined;
  const boxes = placed.map(({ pieces }) => pieces.map((piece) => pixel_box(covered_corners(piece, fonts, spacingOf), toCanvas)));
  placed.forEach(({ finding, pieces }, i) => {
    pieces.forEach((piece, k) => {
      const span = piece.span;
      const box = boxes[i][k];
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
    });
  });
}

/** Covers the annotations whole, in the findings' style; the label sits at the rectangle's foot. */
export function paint_annotation_covers(ctx: Paint, covers: readonly AnnotationCover[], style: RedactionStyle, toCanvas: ToCanvas, f: number): void {
  for (const { rect, label } of covers) {
    const [x1, y1, x2, y2] = rect;
    const box = pixel_box(
      [
        [x1, y1],
        [x2, y1],
        [x1, y2],
        [x2, y2],
      ],
      toCanvas,
    );
    if (style === "text_replace") {
      ctx.fillStyle = "#ffffff";
      ctx.fillRect(box.x, box.y, box.width, box.height);
      ctx.fillStyle = "#666666";
      ctx.font = `${label_font_px(box.height, f)}px Helvetica, Arial, sans-serif`;
      ctx.fillText(label, box.x + 1, box.y + box.height - 2, box.width);
    } else {
      ctx.fillStyle = "#000000";
      ctx.fillRect(box.x, box.y, box.width, box.height);
    }
  }
}

const not_jpeg = (got: string) =>
  new ExportRefusal(
    "sidebar.exportErrorNotJpeg",
    `The page images could not be encoded as JPEG (the encoder gave ${got || "nothing"}); nothing was exported.`,
  );

/**
 * The canvas as JPEG at quality 0.92. A platform whose encoder answers with
 * another type (a PNG, or nothing) fails the export here rather than hand
 * the core something it would write into the PDF as a JPEG. The encoding
 * runs off this thread where the platform can.
 */
export async function encode_jpeg(canvas: Pick<HTMLCanvasElement, "toBlob"> | Pick<OffscreenCanvas, "convertToBlob">): Promise<Uint8Array> {
  const blob =
    "convertToBlob" in canvas
      ? await canvas.convertToBlob({ type: "image/jpeg", quality: 0.92 }).catch(() => null)
      : await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.92));
  return jpeg_blob_bytes(blob);
}

/** The bytes of an encoder's JPEG blob; refuses anything else. */
export async function jpeg_blob_bytes(blob: Blob | null): Promise<Uint8Array> {
  if (!blob || blob.type !== "image/jpeg") throw not_jpeg(blob ? blob.type || "untyped data" : "");
  const bytes = new Uint8Array(
    await new Promise<ArrayBuffer>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.onerror = () => reject(reader.error ?? new Error("The page image could not be read"));
      reader.readAsArrayBuffer(blob);
    }),
  );
  // Every JPEG starts with the marker FF D8 FF.
  if (bytes.length < 3 || bytes[0] !== 0xff || bytes[1] !== 0xd8 || bytes[2] !== 0xff) throw not_jpeg("data that is not JPEG");
  return bytes;
}

const JPEG_PREFIX = "data:image/jpeg;base64,";

/** Standard base64 of JPEG bytes, for a page image that travels in the call itself. */
export async function jpeg_base64(bytes: Uint8Array): Promise<string> {
  const url = await new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("The page image could not be read"));
    reader.readAsDataURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: "image/jpeg" }));
  });
  return url.slice(JPEG_PREFIX.length);
}

export interface ViewportLike {
  width: number;
  height: number;
  convertToViewportPoint(x: number, y: number): number[];
}
export interface PdfPageLike {
  getViewport(params: { scale: number }): ViewportLike;
  render(params: { canvas: HTMLCanvasElement; viewport: never; annotationMode?: number }): { promise: Promise<unknown> };
  /** The data of the annotations the page shows. */
  getAnnotations(): Promise<AnnotationData[]>;
  /** The document's loaded objects, its fonts among them once a page is rendered. */
  commonObjs?: FontStore;
  cleanup?(): unknown;
}

/**
 * The library's AnnotationMode.ENABLE: annotations are drawn into the page's
 * pixels with their appearances, form fields included (where the form asks
 * for new appearances, the library draws a text field from its value). The
 * review's pages and the flattened pages are both drawn so.
 */
export const ANNOTATIONS_DRAWN = 1;

/** The export's pixel scale: twice the page's size in points. */
export const FLAT_SCALE = 2;

/** The size of a drawn page: in pixels, and in points. */
export interface FlatPageSize {
  width: number;
  height: number;
  pageWidth: number;
  pageHeight: number;
}

/**
 * Draws `page` into `canvas` (resized, so cleared) at the export's scale and
 * paints its placed findings over it, then covers its annotations that hold
 * any of `approved` (the approved texts of the whole document). `layoutScale`
 * is the scale of the layouts the findings were placed on.
 */
export async function draw_flat_page(
  page: PdfPageLike,
  canvas: PageCanvas,
  placed: readonly PlacedFinding[],
  style: RedactionStyle,
  layoutScale: number,
  approved: readonly ApprovedText[] = [],
): Promise<FlatPageSize> {
  const viewport = page.getViewport({ scale: FLAT_SCALE });
  const base = page.getViewport({ scale: 1 });
  const width = Math.floor(viewport.width);
  const height = Math.floor(viewport.height);
  // A canvas that is read back keeps its pixels in memory: no copy back from the GPU.
  const ctx = canvas.getContext("2d", { willReadFrequently: true }) as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  if (!ctx) throw new Error("No 2D canvas context for the export");
  // A canvas of the page's size is cleared in place: resizing it, even to
  // the same size, gives it new pixel memory, which costs as much as drawing.
  if (canvas.width === width && canvas.height === height && typeof ctx.reset === "function") {
    ctx.reset();
  } else {
    canvas.width = width;
    canvas.height = height;
  }
  // The PDF library draws in an OffscreenCanvas as in a canvas element; its types name only the element.
  await page.render({ canvas: canvas as HTMLCanvasElement, viewport: viewport as never, annotationMode: ANNOTATIONS_DRAWN }).promise;
  const toCanvas: ToCanvas = (x, y) => viewport.convertToViewportPoint(x, y);
  if (placed.length) {
    // The page's fonts are loaded now that it is rendered.
    paint_page(ctx, placed, style, toCanvas, FLAT_SCALE, FLAT_SCALE / layoutScale, font_lookup(page.commonObjs));
  }
  // A failure to read them fails the page: an annotation left uncovered could show an approved text.
  if (approved.length) paint_annotation_covers(ctx, annotation_covers(await page.getAnnotations(), approved), style, toCanvas, FLAT_SCALE / layoutScale);
  return { width, height, pageWidth: base.width, pageHeight: base.height };
}
