// Page layouts of the review screen: the text runs of each displayed page with
// their boxes on screen and in PDF user space, and the page text that is sent to
// the scan. Positions in `text` and `spanStarts` count UTF-16 code units.

export interface TextSpan {
  text: string;
  /** Top-left corner and size in CSS pixels of the displayed page (y downwards). */
  x: number;
  y: number;
  width: number;
  height: number;
  /** Left and lower edge and size in PDF user space (y upwards); 0 for a DOCX. */
  pdfX: number;
  pdfY: number;
  pdfWidth: number;
  pdfHeight: number;
  /** A PDF run's text transform (its origin on the baseline and its direction), its font's name, and whether it runs right to left. */
  transform?: number[];
  fontName?: string;
  rtl?: boolean;
}

export interface PageLayout {
  /** Page number from 1. */
  pageNum: number;
  textSpans: TextSpan[];
  width: number;
  height: number;
  /** CSS pixels per PDF unit: 1.5 for a PDF, 1 for a DOCX. */
  scale: number;
  /** The page text exactly as it is scanned; finding offsets refer to it. */
  text: string;
  /** Where each span's text starts in `text`; line breaks between spans belong to none. */
  spanStarts: number[];
  /** A PDF page's map from user space to its CSS pixels, as [a, b, c, d, e, f]. */
  toView?: number[];
}

export const PDF_SCALE = 1.5;

/** The part of a page viewport the span arithmetic needs (pdf.js's PageViewport fits). */
export interface ViewportMapping {
  width: number;
  height: number;
  convertToViewportPoint(x: number, y: number): number[];
  convertToPdfPoint(x: number, y: number): number[];
}

/** A text item as the PDF library's text content gives it. */
export interface PdfTextItem {
  str?: string;
  transform?: number[];
  width?: number;
  height?: number;
  hasEOL?: boolean;
  fontName?: string;
  dir?: string;
}

/** The upright box of one text run: on screen through V, back in PDF space through Q. */
export function span_from_item(item: Required<Pick<PdfTextItem, "transform" | "width" | "height">> & { str: string }, vp: ViewportMapping): TextSpan {
  const ox = item.transform[4];
  const oy = item.transform[5];
  const w = item.width;
  const h = item.height;
  const [ax, ay] = vp.convertToViewportPoint(ox, oy + h);
  const [bx, by] = vp.convertToViewportPoint(ox + w, oy);
  const x = Math.min(ax, bx);
  const y = Math.min(ay, by);
  const width = Math.abs(bx - ax);
  const height = Math.abs(by - ay);
  const [cx, cy] = vp.convertToPdfPoint(x, y);
  const [dx, dy] = vp.convertToPdfPoint(x + width, y + height);
  return {
    text: item.str,
    x,
    y,
    width,
    height,
    pdfX: Math.min(cx, dx),
    pdfY: Math.min(cy, dy),
    pdfWidth: Math.abs(dx - cx),
    pdfHeight: Math.abs(dy - cy),
  };
}

/**
 * One PDF page: every item with text gives a span, items on a line are joined
 * as they come, and a line break follows an item that ends its line, so the
 * last word of a line and the first of the next stay two words.
 */
export function pdf_page_layout(pageNum: number, items: readonly unknown[], vp: ViewportMapping, scale: number = PDF_SCALE): PageLayout {
  const textSpans: TextSpan[] = [];
  const spanStarts: number[] = [];
  let text = "";
  for (const raw of items) {
    const item = raw as PdfTextItem;
    const str = typeof item.str === "string" ? item.str : "";
    if (str !== "" && Array.isArray(item.transform)) {
      spanStarts.push(text.length);
      const span = span_from_item({ str, transform: item.transform, width: item.width ?? 0, height: item.height ?? 0 }, vp);
      if (item.transform.length === 6) span.transform = item.transform;
      if (typeof item.fontName === "string") span.fontName = item.fontName;
      if (item.dir === "rtl") span.rtl = true;
      textSpans.push(span);
      text += str;
    }
    if (item.hasEOL === true && text !== "" && !text.endsWith("\n")) text += "\n";
  }
  return { pageNum, textSpans, width: vp.width, height: vp.height, scale, text, spanStarts, toView: affine_of(vp) };
}

/** The viewport's map as an affine [a, b, c, d, e, f], read off three points. */
function affine_of(vp: ViewportMapping): number[] {
  const [e, f] = vp.convertToViewportPoint(0, 0);
  const [ax, ay] = vp.convertToViewportPoint(1, 0);
  const [cx, cy] = vp.convertToViewportPoint(0, 1);
  return [ax - e, ay - f, cx - e, cy - f, e, f];
}

export const DOCX_PAGE_WIDTH = 816;
export const DOCX_MARGIN = 40;
export const DOCX_TOP = 30;
export const DOCX_LINE_HEIGHT = 18;
export const DOCX_CHAR_WIDTH = 13 * 0.6;
export const DOCX_MIN_HEIGHT = 400;

/** One DOCX page from the core's page text: one span per non-blank line, at its line's place. */
export function docx_page_layout(index: number, pageText: string | undefined): PageLayout {
  const text = pageText ?? "";
  const textSpans: TextSpan[] = [];
  const spanStarts: number[] = [];
  let y = DOCX_TOP;
  let at = 0;
  for (const line of text.split("\n")) {
    if (line.trim() !== "") {
      spanStarts.push(at);
      textSpans.push({
        text: line,
        x: DOCX_MARGIN,
        y,
        width: Math.min(line.length * DOCX_CHAR_WIDTH, DOCX_PAGE_WIDTH - 2 * DOCX_MARGIN),
        height: DOCX_LINE_HEIGHT,
        pdfX: 0,
        pdfY: 0,
        pdfWidth: 0,
        pdfHeight: 0,
      });
    }
    y += DOCX_LINE_HEIGHT;
    at += line.length + 1;
  }
  return {
    pageNum: index + 1,
    textSpans,
    width: DOCX_PAGE_WIDTH,
    height: Math.max(y + DOCX_TOP, DOCX_MIN_HEIGHT),
    scale: 1,
    text,
    spanStarts,
  };
}

/** Number of UTF-8 bytes of a string (lone surrogates count as U+FFFD, 3 bytes). */
export function utf8_length(s: string): number {
  let n = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.length && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}

/**
 * The UTF-8 byte offset of every UTF-16 position of `s`, from 0 to `s.length`,
 * made in one walk so that any number of offsets can be mapped without
 * walking the text again. The position between the two halves of a surrogate
 * pair gets the offset after the pair: offsets never decrease, and two equal
 * neighbours mark a position inside a character.
 */
export function utf8_offsets(s: string): Int32Array {
  const out = new Int32Array(s.length + 1);
  let n = 0;
  for (let i = 0; i < s.length; i++) {
    out[i] = n;
    const c = s.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.length && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      out[++i] = n;
    } else n += 3;
  }
  out[s.length] = n;
  return out;
}

/**
 * The UTF-16 position of a UTF-8 byte offset, through the table `utf8_offsets`
 * made of the text; -1 when the offset is outside the text or inside a
 * character.
 */
export function utf16_position_in(offsets: Int32Array, byte: number): number {
  if (!Number.isInteger(byte) || byte < 0 || offsets.length === 0 || byte > offsets[offsets.length - 1]) return -1;
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (offsets[mid] < byte) lo = mid + 1;
    else hi = mid;
  }
  if (offsets[lo] !== byte) return -1;
  // The first of two equal offsets is the middle of a surrogate pair.
  return lo + 1 < offsets.length && offsets[lo + 1] === byte ? lo + 1 : lo;
}

/**
 * The UTF-16 position in `s` of a UTF-8 byte offset, or -1 when the offset is
 * outside the text or inside a character. Walks the text: for many offsets
 * into one text, map them through `utf8_offsets` once.
 */
export function utf16_position_of_byte(s: string, byte: number): number {
  return utf16_position_in(utf8_offsets(s), byte);
}
