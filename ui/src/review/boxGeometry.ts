// The box over a finding's characters within one text run, the one geometry
// behind the review's highlights, the export's rectangles and the boxes
// painted into flattened pages. Along the run it reaches from the first
// covered character to the end of the last, placed by the characters' advance
// widths and every way the run's spacing may lie between them (see
// `along_range`); without widths it covers the whole run. Across the run it
// reaches from the font's descent to its ascent, where the loaded font gives
// them (so a box stays within its line on text set solid, and over accented
// capitals and descenders), else from a quarter of the run's height below the
// baseline up to its height. Along the run it is padded outward by a share of
// the height, so glyphs that overhang their advance, and small errors of
// kerning, stay covered. A turned run is boxed along its own direction.

import type { PageLayout, TextSpan } from "./layout";

/** The share of a run's height its box reaches below the baseline when the font gives no descent. */
export const DESCENT = 0.25;
/** ... and above it when the font gives no ascent. */
export const ASCENT = 1;
/** ... and beyond the run's two ends, for glyphs that overhang their advance (a final y or g). */
export const OVERHANG = 0.1;
/**
 * ... and beyond a covered character's edge inside the run, where the
 * measure can be off by a kerning pair or two as well (up to about a tenth of
 * an em on word-processor output); still less than a blank's width.
 */
export const INNER_PAD = 0.15;
const SNAP_SLACK = 1e-6;

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type Point = readonly [number, number];
/** Maps a point of PDF user space to another space (the page on screen, the canvas). */
export type MapPoint = (x: number, y: number) => readonly number[];

/** How far a run's font reaches above and below the baseline, in ems (both positive). */
export interface VerticalExtent {
  ascent: number;
  descent: number;
}

/** What a run's loaded font tells of its characters: their widths in ems, and its reach across the line. */
export interface RunMeasure {
  widths: readonly number[] | null;
  extent: VerticalExtent | null;
}

/** The characters [from, to) of a span, in UTF-16 units of its text. */
export interface CharRange {
  from: number;
  to: number;
}

/** Origin, unit vectors along and across the run, length and height, in PDF user space. */
function run_frame(span: TextSpan) {
  const t = span.transform;
  if (t && t.length === 6 && t.every(Number.isFinite)) {
    const la = Math.hypot(t[0], t[1]);
    const lc = Math.hypot(t[2], t[3]);
    if (la > 0 && lc > 0) return { ox: t[4], oy: t[5], u: [t[0] / la, t[1] / la], v: [t[2] / lc, t[3] / lc] };
  }
  return { ox: span.pdfX, oy: span.pdfY, u: [1, 0], v: [0, 1] };
}

/** How far beyond the natural length a run may be before its widths are taken to be doubtful. */
const SPACING_LIMIT = 0.5;

/**
 * Where characters [from, to) lie along the run, from its origin, in PDF
 * units, by their widths in ems (one per UTF-16 unit of the text); the
 * whole run without them. The run's length differs from its glyphs' natural
 * length by its spacing, and the text item tells only the sum: word spacing
 * and justification put it at the blanks, character spacing (tracking, a
 * letterhead's spaced capitals) after every glyph, kerning (a shorter run)
 * between pairs of glyphs. The range covers every placement the sum allows:
 * the union of the spacing all at the blanks, spread evenly after every
 * glyph, and, for a shorter run or doubtful widths, the widths scaled to fill
 * the run. Any mixture of word and character spacing lies between the first
 * two, so the characters stand within the range whatever the mixture.
 */
export function along_range(span: TextSpan, range: CharRange, widths: readonly number[] | null): [number, number] {
  const length = span.pdfWidth;
  const text = span.text;
  const n = text.length;
  if (!widths || widths.length !== n || n === 0) return [0, length];
  // Prefix sums: widths, blanks and glyphs (a low surrogate is the same glyph as its high half).
  const w = new Float64Array(n + 1);
  const b = new Int32Array(n + 1);
  const g = new Int32Array(n + 1);
  for (let i = 0; i < n; i++) {
    w[i + 1] = w[i] + widths[i];
    b[i + 1] = b[i] + (is_blank(text, i) ? 1 : 0);
    g[i + 1] = g[i] + (is_low_surrogate(text, i) ? 0 : 1);
  }
  const total = w[n];
  if (!(total > 0)) return [0, length];
  const from = Math.max(0, Math.min(range.from, n));
  const to = Math.max(from, Math.min(range.to, n));
  const t = span.transform;
  const em = t && t.length === 6 ? Math.hypot(t[0], t[1]) : 0;
  const scaled = (k: number) => (length * w[k]) / total;
  if (!(em > 0)) return [scaled(from), scaled(to)];
  const extra = length - total * em;
  let start = Infinity;
  let end = -Infinity;
  const place = (a: number, z: number) => {
    start = Math.min(start, a);
    end = Math.max(end, z);
  };
  // After every glyph but the last: the run's length ends at its last glyph.
  const glyphs = g[n];
  if (glyphs > 1) {
    const each = extra / (glyphs - 1);
    place(w[from] * em + each * g[from], w[to] * em + each * Math.max(g[to] - 1, g[from]));
  }
  const blanks = b[n];
  if (extra > 0 && blanks > 0) place(w[from] * em + (extra * b[from]) / blanks, w[to] * em + (extra * b[to]) / blanks);
  if (extra < 0 || extra > SPACING_LIMIT * length || start > end) place(scaled(from), scaled(to));
  return [Math.max(0, start), Math.min(length, end)];
}

const is_blank = (text: string, i: number) => text.charCodeAt(i) === 0x20 || text[i] === "\u00a0" || text[i] === "\t";
const is_low_surrogate = (text: string, i: number) => i > 0 && (text.charCodeAt(i) & 0xfc00) === 0xdc00 && (text.charCodeAt(i - 1) & 0xfc00) === 0xd800;

/**
 * The four corners, in PDF user space, of the padded box over characters
 * `range` of a span; `extent` is its font's reach across the line, where known.
 */
export function piece_corners(span: TextSpan, range: CharRange, widths: readonly number[] | null, extent?: VerticalExtent | null): Point[] {
  const { ox, oy, u, v } = run_frame(span);
  const h = span.pdfHeight;
  const [a, b] = along_range(span, range, widths);
  const padA = a > 0 ? INNER_PAD : OVERHANG;
  const padB = b < span.pdfWidth ? INNER_PAD : OVERHANG;
  const below = extent ? extent.descent : DESCENT;
  const above = extent ? extent.ascent : ASCENT;
  const out: Point[] = [];
  for (const along of [a - padA * h, b + padB * h]) {
    for (const up of [-below * h, above * h]) out.push([ox + along * u[0] + up * v[0], oy + along * u[1] + up * v[1]]);
  }
  return out;
}

/** The upright bounding box of points through a mapping. */
export function bounding_box(points: readonly Point[], map: MapPoint = (x, y) => [x, y]): Box {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const [px, py] of points) {
    const [x, y] = map(px, py);
    x0 = Math.min(x0, x);
    y0 = Math.min(y0, y);
    x1 = Math.max(x1, x);
    y1 = Math.max(y1, y);
  }
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

/** The bounding box snapped outward to whole pixels. */
export function pixel_box(points: readonly Point[], map: MapPoint): Box {
  const b = bounding_box(points, map);
  // Rounding noise of the transforms (cos 90° is not quite 0) moves no edge a pixel.
  const left = Math.floor(b.x + SNAP_SLACK);
  const top = Math.floor(b.y + SNAP_SLACK);
  return { x: left, y: top, width: Math.ceil(b.x + b.width - SNAP_SLACK) - left, height: Math.ceil(b.y + b.height - SNAP_SLACK) - top };
}

/** An affine map [a, b, c, d, e, f] as a point mapping. */
export const affine =
  (m: readonly number[]): MapPoint =>
  (x, y) => [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];

/**
 * The boxes on the displayed page (CSS pixels) over pieces of a PDF page's
 * spans, each measured with its run's font where `measureOf` has it. A layout
 * without a map to the screen (a DOCX) gives the spans' own rectangles.
 */
export function view_boxes(
  layout: PageLayout,
  pieces: readonly (CharRange & { span: number })[],
  measureOf: (span: TextSpan) => RunMeasure,
): Box[] {
  const toView = layout.toView;
  const out: Box[] = [];
  for (const p of pieces) {
    const span = layout.textSpans[p.span];
    if (!span) continue;
    if (!toView) {
      out.push({ x: span.x, y: span.y, width: span.width, height: span.height });
      continue;
    }
    const { widths, extent } = measureOf(span);
    out.push(bounding_box(piece_corners(span, p, widths, extent), affine(toView)));
  }
  return out;
}
