// Where a run's spacing lies, read off the page as drawn. A text item tells
// only its total length, so a run longer than its glyphs may have the
// difference at its blanks (justified, word-spaced) or after every glyph
// (letter-spaced); the two place its characters apart by up to a word's
// width. Drawn, the page shows which: under the right placement the middle
// of every blank's gap is empty paper, under the wrong one some gaps fall on
// letters. A run whose letters are set so far apart that the library wrote
// blanks between them (its word gaps among them, wider) is placed by the
// gaps themselves, one stretch of paper for each blank. The probe looks at
// the band of the run between its baseline and its letters' middle (clear
// of underlines and accents) and answers only when the page shows one
// reading plainly; otherwise, a turned run, or a page it cannot read, it
// answers nothing and the boxes cover every placement (the whole run for
// letters set apart).

import { blank_gaps, needs_gap_reading, type GapReading, type MapPoint, type Placing, type Spacing } from "./boxGeometry";
import type { TextSpan } from "./layout";

/** The part of a 2D canvas context the probe reads. */
export interface PixelSource {
  getImageData(x: number, y: number, width: number, height: number): { data: Uint8ClampedArray; width: number; height: number };
}

/** A pixel darker than this is ink. */
const INK = 160;
/** Gaps whose middles the two placements put at least this many pixels apart tell them apart. */
const MIN_APART = 1.5;
/** The least gap between letters set apart, as a share of the run's height. */
const MIN_GAP = 0.1;
/** Under the right placement no gap that tells has more than this share of its middle on ink ... */
const HIT = 0.2;
/** ... and under the wrong one they have this share on average, or one has twice the above. */
const WRONG = 0.15;

/** The inked columns of a run's band (from just above its baseline to its letters' middle), with the map from along the run to columns. */
function ink_profile(span: TextSpan, pixels: PixelSource, toPixels: MapPoint) {
  const t = span.transform;
  if (!t || t[1] !== 0 || t[2] !== 0 || !(t[0] > 0) || !(t[3] > 0)) return null;
  // Only where the run lies along the pixel rows (a turned page turns it).
  const [x0, y0] = toPixels(t[4], t[5]);
  const [x1, y1] = toPixels(t[4] + 1, t[5]);
  const perUnit = x1 - x0;
  if (!(perUnit > 0) || Math.abs(y1 - y0) > 1e-6 * perUnit) return null;
  const h = span.pdfHeight;
  const [xa, ya] = toPixels(t[4], t[5] + 0.5 * h);
  const [xb, yb] = toPixels(t[4] + span.pdfWidth, t[5] + 0.03 * h);
  const left = Math.floor(Math.min(xa, xb));
  const top = Math.floor(Math.min(ya, yb));
  const width = Math.ceil(Math.max(xa, xb)) - left;
  const height = Math.ceil(Math.max(ya, yb)) - top;
  if (!(width > 0 && height > 1) || ![left, top, width, height].every(Number.isFinite)) return null;
  let image;
  try {
    image = pixels.getImageData(left, top, width, height);
  } catch {
    return null;
  }
  // A column is inked where any pixel of the band is.
  const inked = new Uint8Array(image.width);
  for (let y = 0; y < image.height; y++) {
    for (let x = 0; x < image.width; x++) {
      const i = 4 * (y * image.width + x);
      const alpha = image.data[i + 3];
      const lum = 0.299 * image.data[i] + 0.587 * image.data[i + 1] + 0.114 * image.data[i + 2];
      if (alpha > 127 && lum < INK) inked[x] = 1;
    }
  }
  return { inked, column: (along: number) => x0 + along * perUnit - left, along: (column: number) => (column + left - x0) / perUnit, perUnit };
}

type Profile = NonNullable<ReturnType<typeof ink_profile>>;

/**
 * Reads where the spacing of `span` lies on a page drawn into `pixels`,
 * whose points map to pixels by `toPixels`: for a run longer than its
 * glyphs, whether at its blanks or after every glyph; for a run whose
 * letters are set apart, the gap of each blank. Null when it cannot tell,
 * or the run's spacing lies one way only.
 */
export function read_spacing(span: TextSpan, widths: readonly number[] | null, pixels: PixelSource, toPixels: MapPoint): Spacing | null {
  const gaps = blank_gaps(span, widths);
  const apart = !gaps && needs_gap_reading(span, widths);
  if (!gaps && !apart) return null;
  const profile = ink_profile(span, pixels, toPixels);
  if (!profile) return null;
  return gaps ? placing(gaps, profile) : read_gaps(span, profile);
}

/** The placement under which the middle of every blank's gap lies on paper, where the other one plainly does not. */
function placing(gaps: Record<Placing, [number, number][]>, { inked, column }: Profile): Placing | null {
  // The share of a gap's middle half that falls on ink.
  const inkIn = ([a, b]: [number, number]) => {
    const from = Math.max(0, Math.ceil(column(a + 0.25 * (b - a))));
    const to = Math.min(inked.length - 1, Math.floor(column(b - 0.25 * (b - a))));
    let ink = 0;
    for (let x = from; x <= to; x++) ink += inked[x];
    return to >= from ? ink / (to - from + 1) : 0;
  };
  // Only gaps the two placements put apart tell them apart. Under the right
  // placement their middles lie on paper; under the wrong one some lie on letters.
  let told = 0;
  const worst = { blanks: 0, glyphs: 0 };
  const sum = { blanks: 0, glyphs: 0 };
  gaps.blanks.forEach((gap, i) => {
    const other = gaps.glyphs[i];
    const apart = Math.abs(column((gap[0] + gap[1]) / 2) - column((other[0] + other[1]) / 2));
    if (apart < MIN_APART) return;
    told++;
    const b = inkIn(gap);
    const g = inkIn(other);
    worst.blanks = Math.max(worst.blanks, b);
    worst.glyphs = Math.max(worst.glyphs, g);
    sum.blanks += b;
    sum.glyphs += g;
  });
  if (told === 0) return null;
  const wrong = (kind: Placing) => sum[kind] / told >= WRONG || worst[kind] >= 2 * HIT;
  if (worst.blanks <= HIT && wrong("glyphs")) return "blanks";
  if (worst.glyphs <= HIT && wrong("blanks")) return "glyphs";
  return null;
}

/**
 * The gaps of a run whose letters are set apart: the stretches of paper
 * between its letters, one for each blank of its text, in order. Null when
 * the paper between them does not show one gap per blank.
 */
function read_gaps(span: TextSpan, { inked, along, perUnit }: Profile): GapReading | null {
  const blanks = [...span.text].filter((c) => c === " " || c === "\u00a0" || c === "\t").length;
  // A gap is wider than the paper inside a letter or between two kerned ones.
  const least = MIN_GAP * span.pdfHeight * perUnit;
  const first = inked.indexOf(1);
  const last = inked.lastIndexOf(1);
  if (first < 0) return null;
  const gaps: [number, number][] = [];
  for (let x = first; x <= last; x++) {
    if (inked[x]) continue;
    let end = x;
    while (end <= last && !inked[end]) end++;
    if (end - x >= least) gaps.push([along(x), along(end)]);
    x = end;
  }
  return gaps.length === blanks ? { gaps } : null;
}

/**
 * A reader of spacings on one drawn page, each run read once: `pixels`
 * must hold the page as drawn, before any box is painted over it.
 */
export function spacing_reader(pixels: PixelSource, toPixels: MapPoint): (span: TextSpan, widths: readonly number[] | null) => Spacing | null {
  const known = new Map<TextSpan, Spacing | null>();
  return (span, widths) => {
    let s = known.get(span);
    if (s === undefined) {
      s = read_spacing(span, widths, pixels, toPixels);
      known.set(span, s);
    }
    return s;
  };
}
