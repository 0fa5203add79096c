// Where a finding stands on its page: the spans that hold its text. The page
// views draw their boxes from this and the export paints and sends the same
// boxes, so a finding is shown and removed at one place.
//
// Each page's maps (byte offsets to UTF-16 positions, positions to spans) are
// made once per layout, so placing a finding costs the length of its own text,
// not that of the text before it. Only the maps of the pages placed last are
// kept: they take some twelve bytes per character, which over a long document
// scrolled to its end would be kept for every page.
//
// A finding carries its place as UTF-8 byte offsets into the page text that was
// scanned. That place is used when the page text there is the finding's text;
// otherwise (a manual finding stored without a place, offsets from another text)
// the first occurrence of the text among the page's spans joined without
// separators stands in.

import { utf16_position_in, utf8_offsets, type PageLayout, type TextSpan } from "./layout";
import { recent_cache } from "./recentCache";

/** The fields of a finding that placement reads. */
export interface PlaceableRedaction {
  page: number;
  start_offset: number;
  end_offset: number;
  original_text: string;
  status: string;
}

export interface RedactionMatch<R extends PlaceableRedaction = PlaceableRedaction> {
  redaction: R;
  /** The page's spans holding at least one character of the finding, in page order, each once. */
  rects: TextSpan[];
  /** Indices of `rects` in the layout's `textSpans`. */
  spanIndices: number[];
  /** The characters of each of those spans that the finding covers (UTF-16, end exclusive). */
  pieces: SpanPiece[];
  /** How the finding was placed: at its offsets, at the first occurrence, or not at all. */
  placedBy: "offsets" | "first_occurrence" | "none";
}

export interface SpanPiece {
  span: number;
  from: number;
  to: number;
}

interface PageIndex {
  /** Span index of every UTF-16 unit of the page text, -1 for the line breaks between spans. */
  textMap: Int32Array;
  /** The spans' texts joined without separators, and the span of each of its units. */
  joined: string;
  joinedMap: Int32Array;
  joinedStarts: number[];
  /** The UTF-8 offset of every UTF-16 position of the page text (`utf8_offsets`). */
  utf8: Int32Array;
  /** First occurrences in `joined` already searched for, by text. */
  firstAt: Map<string, number>;
}

/** The pages whose maps are kept at most. */
export const KEPT_PAGE_INDICES = 32;

const indexCache = recent_cache<PageLayout, PageIndex>(KEPT_PAGE_INDICES);

function page_index(layout: PageLayout): PageIndex {
  const cached = indexCache.get(layout);
  if (cached) return cached;
  const textMap = new Int32Array(layout.text.length).fill(-1);
  const parts: string[] = [];
  let joinedLength = 0;
  layout.textSpans.forEach((span, i) => {
    const start = layout.spanStarts[i] ?? -1;
    if (start >= 0) textMap.fill(i, start, Math.min(start + span.text.length, textMap.length));
    parts.push(span.text);
    joinedLength += span.text.length;
  });
  const joinedMap = new Int32Array(joinedLength);
  const joinedStarts: number[] = [];
  let at = 0;
  layout.textSpans.forEach((span, i) => {
    joinedStarts.push(at);
    joinedMap.fill(i, at, at + span.text.length);
    at += span.text.length;
  });
  const index = { textMap, joined: parts.join(""), joinedMap, joinedStarts, utf8: utf8_offsets(layout.text), firstAt: new Map<string, number>() };
  indexCache.set(layout, index);
  return index;
}

function pieces_in(map: Int32Array, starts: readonly number[], from: number, to: number): SpanPiece[] {
  const out: SpanPiece[] = [];
  for (let p = from; p < to && p < map.length; p++) {
    const s = map[p];
    if (s < 0) continue;
    const last = out[out.length - 1];
    if (last && last.span === s) last.to = p - starts[s] + 1;
    else out.push({ span: s, from: p - starts[s], to: p - starts[s] + 1 });
  }
  return out;
}

/** The UTF-16 range of a finding's offsets in the page text, when the text there is the finding's. */
export function offsets_range(layout: PageLayout, r: PlaceableRedaction): [number, number] | null {
  if (r.original_text === "" || r.end_offset <= r.start_offset) return null;
  const { utf8 } = page_index(layout);
  const from = utf16_position_in(utf8, r.start_offset);
  if (from < 0) return null;
  const to = utf16_position_in(utf8, r.end_offset);
  if (to < 0 || layout.text.slice(from, to) !== r.original_text) return null;
  return [from, to];
}

/** Places one finding on its page's layout. */
export function place_redaction<R extends PlaceableRedaction>(layout: PageLayout, r: R): RedactionMatch<R> {
  const index = page_index(layout);
  const range = offsets_range(layout, r);
  let pieces: SpanPiece[];
  let placedBy: RedactionMatch["placedBy"];
  if (range) {
    pieces = pieces_in(index.textMap, layout.spanStarts, range[0], range[1]);
    placedBy = "offsets";
  } else {
    let p = index.firstAt.get(r.original_text);
    if (p === undefined) {
      p = index.joined.indexOf(r.original_text);
      index.firstAt.set(r.original_text, p);
    }
    pieces = p < 0 ? [] : pieces_in(index.joinedMap, index.joinedStarts, p, p + r.original_text.length);
    placedBy = p < 0 ? "none" : "first_occurrence";
  }
  const spanIndices = pieces.map((x) => x.span);
  return { redaction: r, rects: spanIndices.map((i) => layout.textSpans[i]), spanIndices, pieces, placedBy };
}

/**
 * Matches the findings of one page to its spans: one record per finding that is
 * not rejected, in input order (an empty list of spans when it is not found).
 */
export function match_redactions_to_spans<R extends PlaceableRedaction>(layout: PageLayout, redactions: readonly R[]): RedactionMatch<R>[] {
  const out: RedactionMatch<R>[] = [];
  for (const r of redactions) if (r.status !== "rejected") out.push(place_redaction(layout, r));
  return out;
}

/** The findings of page `pageIdx` placed on its layout; `keep` narrows them further (e.g. approved only). */
export function place_page_redactions<R extends PlaceableRedaction>(
  layout: PageLayout,
  pageIdx: number,
  redactions: readonly R[],
  keep: (r: R) => boolean = () => true,
): RedactionMatch<R>[] {
  return match_redactions_to_spans(
    layout,
    redactions.filter((r) => r.page === pageIdx && keep(r)),
  );
}

/** Where a selection starts: a span of the page and a UTF-16 offset in its text. */
export interface SpanPoint {
  span: number;
  offset: number;
}

/**
 * The place of a selected (trimmed) text that starts at `at`, as UTF-8 byte
 * offsets of the page text and the page text found there. The selection may
 * differ from the page text in white space only (a selection across lines of
 * the page gets line breaks of its own); null when it cannot be placed.
 */
export function selection_offsets(layout: PageLayout, at: SpanPoint | null | undefined, selected: string): { startOffset: number; endOffset: number; text: string } | null {
  if (!at || selected === "") return null;
  const spanStart = layout.spanStarts[at.span];
  const span = layout.textSpans[at.span];
  if (spanStart === undefined || !span) return null;
  const text = layout.text;
  let p = spanStart + Math.max(0, Math.min(at.offset, span.text.length));
  // The selection may begin with blanks that were trimmed off.
  while (p < text.length && /\s/.test(text[p]) && !/\s/.test(selected[0])) p++;
  const start = p;
  let i = 0;
  while (i < selected.length) {
    const a = selected[i];
    if (/\s/.test(a)) {
      while (i < selected.length && /\s/.test(selected[i])) i++;
      while (p < text.length && /\s/.test(text[p])) p++;
      continue;
    }
    if (p < text.length && text[p] === a) {
      i++;
      p++;
      continue;
    }
    // Page text may have blanks (a line break between items) where the selection has none.
    if (p < text.length && /\s/.test(text[p])) {
      while (p < text.length && /\s/.test(text[p])) p++;
      continue;
    }
    return null;
  }
  const found = text.slice(start, p);
  const { utf8 } = page_index(layout);
  return { startOffset: utf8[start], endOffset: utf8[p], text: found };
}

/** A finding as the page views draw it. */
export interface PageRedaction extends PlaceableRedaction {
  id: string;
  category: string;
}
