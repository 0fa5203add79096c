// The box over a finding's characters within one text run, the one geometry
// behind the review's highlights, the export's rectangles and the boxes
// painted into flattened pages. Along the run it reaches from the first
// covered character to the end of the last, placed by the characters' advance
// widths and where the run's spacing lies, as the drawn page shows it, or
// every way it may lie (see `along_range`); without widths it covers the
// whole run. Across the run it reaches from the font's descent to its ascent,
// where the loaded font gives them, else from a quarter of the run's height
// below the baseline up to its height; below a line set close above it stops
// short of that line's descenders unless its characters reach above the
// ascenders (accented capitals). Along the run it is padded outward by a
// share of the height, so glyphs that overhang their advance, and small
// errors of kerning, stay covered, but not into a mark set right after the
// run. A turned run is boxed along its own direction.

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

/** What a run's loaded font tells of its characters: their widths in ems, and its reach across the line; and where the page shows its spacing. */
export interface RunMeasure {
  widths: readonly number[] | null;
  extent: VerticalExtent | null;
  spacing?: Spacing | null;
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
 * Where a run's spacing lies, where the page as drawn shows it: at its
 * blanks (justification, word spacing), or after every glyph (character
 * spacing, tracking). Unknown, a range covers both.
 */
export type Spacing = Placing | GapReading;
/** The two ways a longer run's spacing may lie. */
export type Placing = "blanks" | "glyphs";

/** Where the page shows the gap each blank of a run stands for, in order, along the run from its origin. */
export interface GapReading {
  gaps: readonly (readonly [number, number])[];
}

/** A run shorter than its glyphs by more than this share has its letters set apart, with blanks of the library's own between them. */
const SET_APART = 0.04;
/** How much narrower than their advances, as a share of the run's height, the ink of letters between two gaps may be (their side bearings). */
const STRETCH_SLACK = 0.4;

/** A run's characters by their widths: prefix sums and how much longer the run is than its glyphs. */
function run_model(span: TextSpan, widths: readonly number[] | null) {
  const text = span.text;
  const n = text.length;
  if (!widths || widths.length !== n || n === 0) return null;
  // Prefix sums: widths, blanks and glyphs (a low surrogate is the same glyph as its high half).
  const w = new Float64Array(n + 1);
  const b = new Int32Array(n + 1);
  const g = new Int32Array(n + 1);
  for (let i = 0; i < n; i++) {
    w[i + 1] = w[i] + widths[i];
    b[i + 1] = b[i] + (is_blank(text, i) ? 1 : 0);
    g[i + 1] = g[i] + (is_low_surrogate(text, i) ? 0 : 1);
  }
  if (!(w[n] > 0)) return null;
  // Characters standing alone between blanks (or the run's ends).
  let alone = 0;
  for (let i = 0; i < n; i++) if (!is_blank(text, i) && (i === 0 || is_blank(text, i - 1)) && (i === n - 1 || is_blank(text, i + 1))) alone++;
  const t = span.transform;
  const em = t && t.length === 6 ? Math.hypot(t[0], t[1]) : 0;
  const length = span.pdfWidth;
  const extra = length - w[n] * em;
  // After every glyph but the last: the run's length ends at its last glyph.
  const each = g[n] > 1 ? extra / (g[n] - 1) : 0;
  return { n, w, b, g, em, length, extra, each, blanks: b[n], glyphs: g[n], alone };
}

type RunModel = NonNullable<ReturnType<typeof run_model>>;

/** The spacing spread after every glyph: where character k starts, and where the glyph before k ends. */
const glyph_start = (m: RunModel, k: number) => m.w[k] * m.em + m.each * m.g[k];
const glyph_end = (m: RunModel, k: number) => m.w[k] * m.em + m.each * Math.max(m.g[k] - 1, 0);
/** The spacing at the blanks. */
const blank_place = (m: RunModel, k: number) => m.w[k] * m.em + (m.extra * m.b[k]) / m.blanks;

/**
 * Characters [from, to) placed between the gaps the page shows: the
 * characters between two gaps fill the stretch between them by their
 * widths. Null when the reading does not fit the run (one gap per blank).
 */
function between_gaps(
  m: RunModel,
  text: string,
  height: number,
  from: number,
  to: number,
  gaps: readonly (readonly [number, number])[],
): [number, number] | null {
  if (gaps.length !== m.blanks) return null;
  // Each stretch of letters between two gaps is about as wide as their
  // advances: no wider (but for an overhang), no narrower than their side
  // bearings allow. Otherwise a gap was missed or read inside a letter.
  let lo = 0;
  for (let k = 0; k <= m.n; k++) {
    if (k < m.n && !is_blank(text, k)) continue;
    if (k > lo) {
      const a = m.b[lo] > 0 ? gaps[m.b[lo] - 1][1] : 0;
      const z = k < m.n ? gaps[m.b[k]][0] : m.length;
      const advance = (m.w[k] - m.w[lo]) * m.em;
      if (z - a > advance + OVERHANG * height || z - a < advance - STRETCH_SLACK * height) return null;
    }
    lo = k + 1;
  }
  // The stretch of the characters around k: from the gap before to the gap after.
  const stretch = (k: number): [number, number, number, number] => {
    let lo = k;
    while (lo > 0 && !is_blank(text, lo - 1)) lo--;
    let hi = k;
    while (hi < m.n && !is_blank(text, hi)) hi++;
    const a = m.b[lo] > 0 ? gaps[m.b[lo] - 1][1] : 0;
    const z = hi < m.n ? gaps[m.b[hi]][0] : m.length;
    return [lo, hi, a, z];
  };
  const place = (k: number, edge: "start" | "end") => {
    // A blank's own place is its gap.
    if (edge === "start" && k < m.n && is_blank(text, k)) return gaps[m.b[k]][0];
    if (edge === "end" && k > 0 && is_blank(text, k - 1)) return gaps[m.b[k - 1]][1];
    const [lo, hi, a, z] = stretch(edge === "start" ? k : k - 1);
    const total = m.w[hi] - m.w[lo];
    return total > 0 ? a + ((z - a) * (m.w[k] - m.w[lo])) / total : a;
  };
  if (from >= to) return null;
  const start = place(from, "start");
  const end = place(to, "end");
  return start <= end ? [start, end] : null;
}

/**
 * Whether a run's letters are set apart: shorter than its glyphs with blanks
 * among them, the library having written a blank for each wide gap (its
 * glyph's width counted for a gap that has none), so that most letters stand
 * alone between blanks. Its word gaps are wider than its letter gaps, and the
 * text does not tell which blank is which: only the page shows where its
 * letters stand.
 */
const set_apart = (m: RunModel) => m.em > 0 && m.blanks > 0 && m.extra < -SET_APART * m.length && m.alone * 2 >= m.glyphs - m.blanks;

/** Whether the run's spacing may lie either way: a longer run with blanks and believable widths. */
const either_way = (m: RunModel) => m.em > 0 && m.extra > 0 && m.blanks > 0 && m.glyphs > 1 && m.extra <= SPACING_LIMIT * m.length;

/**
 * Where characters [from, to) lie along the run, from its origin, in PDF
 * units, by their widths in ems (one per UTF-16 unit of the text); the
 * whole run without them. The run's length differs from its glyphs' natural
 * length by its spacing, and the text item tells only the sum: word spacing
 * and justification put it at the blanks, character spacing (tracking, a
 * letterhead's spaced capitals) after every glyph, kerning (a shorter run)
 * between pairs of glyphs. With `spacing` read off the page the range
 * follows it; unknown, the range covers both placements (any mixture of word
 * and character spacing lies between them). A shorter run has its spacing
 * after every glyph or, kerned, by width; doubtful widths (a run far longer
 * than its glyphs) are also scaled to fill the run. Letters set apart are
 * placed between the gaps the page shows, unread they get the whole run.
 */
export function along_range(span: TextSpan, range: CharRange, widths: readonly number[] | null, spacing?: Spacing | null): [number, number] {
  const length = span.pdfWidth;
  const m = run_model(span, widths);
  if (!m) return [0, length];
  const from = Math.max(0, Math.min(range.from, m.n));
  const to = Math.max(from, Math.min(range.to, m.n));
  const scaled = (k: number) => (length * m.w[k]) / m.w[m.n];
  if (!(m.em > 0)) return [scaled(from), scaled(to)];
  let start = Infinity;
  let end = -Infinity;
  const place = (a: number, z: number) => {
    start = Math.min(start, a);
    end = Math.max(end, z);
  };
  if (typeof spacing === "object" && spacing !== null) {
    const read = between_gaps(m, span.text, span.pdfHeight, from, to, spacing.gaps);
    if (read) return read;
  }
  // Letters set apart, unread: nothing places them but the whole run.
  if (set_apart(m)) return [0, length];
  const ambiguous = either_way(m);
  if (m.glyphs > 1 && (!ambiguous || spacing !== "blanks")) place(glyph_start(m, from), Math.max(glyph_end(m, to), glyph_start(m, from)));
  if (ambiguous && spacing !== "glyphs") place(blank_place(m, from), blank_place(m, to));
  // Kerned (a little shorter): the pairs moved closer spread by width too.
  if (m.extra < 0) place(scaled(from), scaled(to));
  if (m.extra > SPACING_LIMIT * length || start > end) place(scaled(from), scaled(to));
  return [Math.max(0, start), Math.min(length, end)];
}

/** Whether the page must show where a run's letters stand: set apart, with word gaps among letter gaps. */
export function needs_gap_reading(span: TextSpan, widths: readonly number[] | null): boolean {
  const m = run_model(span, widths);
  return m !== null && set_apart(m);
}

/**
 * The gaps the blanks of a run stand for, along the run, under each way its
 * spacing may lie; null where it can lie one way only. The gap of a blank
 * reaches from the end of the glyph before it to the start of the glyph after.
 */
export function blank_gaps(span: TextSpan, widths: readonly number[] | null): Record<Placing, [number, number][]> | null {
  const m = run_model(span, widths);
  if (!m || !either_way(m)) return null;
  const out: Record<Placing, [number, number][]> = { blanks: [], glyphs: [] };
  for (let i = 0; i < m.n; i++) {
    if (!is_blank(span.text, i)) continue;
    out.glyphs.push([glyph_end(m, i), glyph_start(m, i + 1)]);
    out.blanks.push([blank_place(m, i), blank_place(m, i + 1)]);
  }
  return out;
}

const is_blank = (text: string, i: number) => text.charCodeAt(i) === 0x20 || text[i] === "\u00a0" || text[i] === "\t";
const is_low_surrogate = (text: string, i: number) => i > 0 && (text.charCodeAt(i) & 0xfc00) === 0xdc00 && (text.charCodeAt(i - 1) & 0xfc00) === 0xd800;

/** What is known of a piece beyond its run's widths: all optional. */
export interface PieceContext {
  /** Its font's reach across the line. */
  extent?: VerticalExtent | null;
  /** Where its run's spacing lies, read off the page. */
  spacing?: Spacing | null;
  /** How far past its run's end the next run of the line begins, where that is close (a mark raised after a name). */
  room?: number | null;
  /** How far above its baseline the line above begins to reach down (that line's baseline less a descent), where that is close. */
  headroom?: number | null;
}

/** The least a box reaches above the baseline below a close line: over the ascenders and capitals of any common font. */
export const ASCENDER_FLOOR = 0.8;

/**
 * Whether characters may reach above the ascenders: a capital or a tall
 * letter with a mark above it (Å, É), or a script other than Latin, Greek
 * or Cyrillic, whose glyphs the font's ascent alone bounds.
 */
export function reaches_high(text: string): boolean {
  const d = text.normalize("NFD");
  return /[\p{Lu}\p{Nd}bdfhklt][\u0300-\u036f]/u.test(d) || /[^\p{Script=Latin}\p{Script=Greek}\p{Script=Cyrillic}\p{Script=Common}\p{Script=Inherited}]/u.test(d);
}

/**
 * The four corners, in PDF user space, of the padded box over characters
 * `range` of a span, from its font's descent to its ascent where known. The
 * box reaches no further past the run's end than the next run of its line,
 * and below a close line above it stops where that line's descenders begin,
 * unless its characters reach above the ascenders.
 */
export function piece_corners(span: TextSpan, range: CharRange, widths: readonly number[] | null, context: PieceContext = {}): Point[] {
  const { extent, spacing, room, headroom } = context;
  const { ox, oy, u, v } = run_frame(span);
  const h = span.pdfHeight;
  const [a, b] = along_range(span, range, widths, spacing);
  const padA = (a > 0 ? INNER_PAD : OVERHANG) * h;
  const padB = b < span.pdfWidth ? INNER_PAD * h : Math.min(OVERHANG * h, room ?? Infinity);
  const below = extent ? extent.descent : DESCENT;
  let above = extent ? extent.ascent : ASCENT;
  if (headroom != null && h > 0 && !reaches_high(span.text.slice(range.from, range.to))) above = Math.min(above, Math.max(ASCENDER_FLOOR, headroom / h));
  const out: Point[] = [];
  for (const along of [a - padA, b + padB]) {
    for (const up of [-below * h, above * h]) out.push([ox + along * u[0] + up * v[0], oy + along * u[1] + up * v[1]]);
  }
  return out;
}

/**
 * How far past the end of span `i` the next span begins when that one goes on
 * the same line right after it (closer than the overhang a box is padded by,
 * a footnote mark or a change of font); null otherwise.
 */
export function abutting_room(spans: readonly TextSpan[], i: number): number | null {
  const span = spans[i];
  const next = spans[i + 1];
  if (!span || !next || !span.transform || !next.transform) return null;
  const { ox, oy, u, v } = run_frame(span);
  const h = span.pdfHeight;
  const n = run_frame(next);
  if (Math.abs(n.u[0] - u[0]) > 1e-6 || Math.abs(n.u[1] - u[1]) > 1e-6) return null;
  const dx = n.ox - ox;
  const dy = n.oy - oy;
  const after = dx * u[0] + dy * u[1] - span.pdfWidth;
  const across = dx * v[0] + dy * v[1];
  if (Math.abs(across) > h || after < -OVERHANG * h || after >= OVERHANG * h) return null;
  return Math.max(0, after);
}

/**
 * How far above the baseline of span `i` the closest line above it that
 * overlaps it along the line begins to reach down: that line's baseline less
 * a quarter of its height for its descenders. Null when no line stands
 * within the span's own height above it (a box then keeps its font's ascent).
 */
export function headroom(spans: readonly TextSpan[], i: number): number | null {
  const span = spans[i];
  if (!span?.transform) return null;
  const { ox, oy, u, v } = run_frame(span);
  const h = span.pdfHeight;
  let best: number | null = null;
  for (const other of spans) {
    if (other === span || !other.transform) continue;
    const o = run_frame(other);
    if (Math.abs(o.u[0] - u[0]) > 1e-6 || Math.abs(o.u[1] - u[1]) > 1e-6) continue;
    const dx = o.ox - ox;
    const dy = o.oy - oy;
    const up = dx * v[0] + dy * v[1];
    const start = dx * u[0] + dy * u[1];
    if (!(up > 0.5 * h) || up > 1.5 * h || start >= span.pdfWidth || start + other.pdfWidth <= 0) continue;
    const reach = up - DESCENT * other.pdfHeight;
    if (best === null || reach < best) best = reach;
  }
  return best;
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
  const spans = layout.textSpans;
  const toView = layout.toView;
  const out: Box[] = [];
  for (const p of pieces) {
    const span = layout.textSpans[p.span];
    if (!span) continue;
    if (!toView) {
      out.push({ x: span.x, y: span.y, width: span.width, height: span.height });
      continue;
    }
    const { widths, extent, spacing } = measureOf(span);
    const context = { extent, spacing, room: abutting_room(spans, p.span), headroom: headroom(spans, p.span) };
    out.push(bounding_box(piece_corners(span, p, widths, context), affine(toView)));
  }
  return out;
}
