// The advance widths of a text run's characters, read from the run's font as
// the PDF library loaded it for rendering (the fonts of a page are there once
// the page has been painted; the document is opened with the fonts' extra
// properties, which keep their width tables). These are the widths the
// library advances by when it draws, so they say where each character of a
// run stands. A run whose font is not loaded yet, has no width table, runs
// vertically or right to left, or holds a character the table does not know
// gets no widths: its boxes then cover the whole run. The same fonts tell how
// far their glyphs reach above and below the baseline (ascent and descent).

import type { RunMeasure, VerticalExtent } from "./boxGeometry";
import type { TextSpan } from "./layout";
import { recent_cache } from "./recentCache";

/** The fonts of a document by the name its text items carry; undefined when not loaded. */
export type FontLookup = (fontName: string) => unknown;

/** The part of the library's object store that a lookup reads (a page's `commonObjs`). */
export interface FontStore {
  has(id: string): boolean;
  get(id: string): unknown;
}

export function font_lookup(store: FontStore | null | undefined): FontLookup | undefined {
  if (!store) return undefined;
  return (name) => {
    try {
      return store.has(name) ? store.get(name) : undefined;
    } catch {
      return undefined;
    }
  };
}

/** The fields of a loaded font that the widths come from. */
interface LoadedFont {
  widths?: Record<number, unknown>;
  defaultWidth?: unknown;
  fontMatrix?: unknown;
  vertical?: unknown;
  /** Code -> text: a sparse list, or the identity over a range of codes. */
  toUnicode?: { _map?: unknown; firstChar?: unknown; lastChar?: unknown };
  /** Code -> glyph number of a composite font; absent or empty for the identity. */
  cMap?: { _map?: unknown };
  /** Above and below the baseline in ems, the descent negative. */
  ascent?: unknown;
  descent?: unknown;
}

interface WidthTable {
  /** Width in ems of each text the font draws with one glyph (NFKC forms too). */
  byText: Map<string, number>;
  longest: number;
  /** For a blank the font has no glyph for (the library writes one where there is a gap): a quarter em. */
  blank: number;
}

const tables = new WeakMap<object, WidthTable | null>();

function width_table(font: LoadedFont): WidthTable | null {
  const widths = font.widths;
  if (!widths || typeof widths !== "object" || font.vertical === true) return null;
  const cids = Array.isArray(font.cMap?._map) ? (font.cMap._map as unknown[]) : null;
  const em = Array.isArray(font.fontMatrix) && typeof font.fontMatrix[0] === "number" && font.fontMatrix[0] > 0 ? font.fontMatrix[0] : 0.001;
  const fallback = typeof font.defaultWidth === "number" ? font.defaultWidth : undefined;
  const width_of = (code: number): number | undefined => {
    const cid = cids?.[code];
    const w = widths[typeof cid === "number" ? cid : code];
    const glyph = typeof w === "number" ? w : fallback;
    return glyph === undefined ? undefined : glyph * em;
  };
  const byText = new Map<string, number>();
  let longest = 1;
  const add = (text: string, w: number | undefined) => {
    if (text === "" || w === undefined || !(w >= 0)) return;
    for (const key of [text, text.normalize("NFKC")]) {
      if (byText.has(key)) continue;
      byText.set(key, w);
      longest = Math.max(longest, key.length);
    }
  };
  const tu = font.toUnicode;
  const mapped = new Set<number>();
  if (tu && Array.isArray(tu._map)) {
    (tu._map as unknown[]).forEach((text, code) => {
      if (typeof text !== "string") return;
      mapped.add(code);
      add(text, width_of(code));
    });
  } else if (tu && Number.isInteger(tu.firstChar) && Number.isInteger(tu.lastChar)) {
    const first = tu.firstChar as number;
    const last = Math.min(tu.lastChar as number, first + 0xffff);
    for (let code = first; code <= last; code++) {
      mapped.add(code);
      add(String.fromCharCode(code), width_of(code));
    }
  }
  // A code without a text of its own stands for the character of its number.
  if (!cids) {
    for (const key of Object.keys(widths)) {
      const code = Number(key);
      if (Number.isInteger(code) && code >= 0 && code <= 0xffff && !mapped.has(code)) add(String.fromCharCode(code), width_of(code));
    }
  }
  if (byText.size === 0) return null;
  return { byText, longest, blank: 0.25 };
}

function table_of(font: unknown): WidthTable | null {
  if (!font || typeof font !== "object") return null;
  let t = tables.get(font);
  if (t === undefined) {
    t = width_table(font as LoadedFont);
    tables.set(font, t);
  }
  return t;
}

/**
 * The width in ems of each UTF-16 unit of `text` in `font` (one glyph's width
 * goes to the first unit of its text, 0 to the rest), or null when a
 * character is not in the font's table.
 */
export function text_widths(font: unknown, text: string): number[] | null {
  const table = table_of(font);
  if (!table || text === "") return null;
  const out = new Array<number>(text.length).fill(0);
  let i = 0;
  while (i < text.length) {
    let taken = 0;
    for (let n = Math.min(table.longest, text.length - i); n >= 1; n--) {
      const w = table.byText.get(text.slice(i, i + n));
      if (w !== undefined) {
        out[i] = w;
        taken = n;
        break;
      }
    }
    if (taken === 0) {
      if (!/\s/.test(text[i])) return null;
      out[i] = table.blank;
      taken = 1;
    }
    i += taken;
  }
  return out.some((w) => w > 0) ? out : null;
}

/** The spans whose measures are kept at most: those of the pages in view and a few more. */
const KEPT_SPAN_WIDTHS = 1024;

const spanMeasures = recent_cache<TextSpan, RunMeasure>(KEPT_SPAN_WIDTHS);
const UNMEASURED: RunMeasure = { widths: null, extent: null };

/**
 * The widths of a span's characters (when its font knows them all) and its
 * font's vertical extent, from one look at the font; nulls while the font
 * is not loaded. A run right to left gets no widths.
 */
export function span_measure(span: TextSpan, fonts: FontLookup | undefined): RunMeasure {
  const known = spanMeasures.get(span);
  if (known) return known;
  if (!fonts || !span.fontName) return UNMEASURED;
  const font = fonts(span.fontName);
  if (font === undefined) return UNMEASURED;
  const measure = { widths: span.rtl ? null : text_widths(font, span.text), extent: font_extent(font) };
  spanMeasures.set(span, measure);
  return measure;
}

/**
 * A font's reach above and below the baseline in ems, where it gives both
 * within bounds a real font has; null otherwise (the boxes then keep their
 * default height). A descent written with the wrong sign counts as below.
 */
export function font_extent(font: unknown): VerticalExtent | null {
  if (!font || typeof font !== "object") return null;
  const { ascent, descent, vertical } = font as LoadedFont;
  if (vertical === true || typeof ascent !== "number" || typeof descent !== "number") return null;
  const below = Math.abs(descent);
  if (!(ascent >= 0.5 && ascent <= 1.5) || !(below >= 0.05 && below <= 0.6)) return null;
  return { ascent, descent: below };
}
