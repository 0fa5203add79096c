import { abutting_room, along_range, bounding_box, INNER_PAD, OVERHANG, piece_corners, reaches_high, view_boxes, type Spacing } from "./boxGeometry";
import { font_extent, font_lookup, span_measure, text_widths } from "./glyphWidths";
import { pdf_page_layout, type TextSpan } from "./layout";

// A simple font as the PDF library hands it over: widths by code in 1/1000
// em, the text of each code, and its matrix.
const WIDTHS: Record<string, number> = { " ": 250, A: 700, B: 600, a: 500, b: 550, i: 250, l: 250, "@": 900, ".": 250, fi: 550 };
function simpleFont(extra: Record<string, unknown> = {}) {
  const widths: Record<number, number> = {};
  const map: string[] = [];
  let code = 1;
  for (const [text, w] of Object.entries(WIDTHS)) {
    widths[code] = w;
    map[code++] = text;
  }
  return { widths, toUnicode: { _map: map }, fontMatrix: [0.001, 0, 0, 0.001, 0, 0], defaultWidth: 0, ...extra };
}

// A run as the layout makes it: `size` units high, `length` long, turned by
// `angle` degrees, its glyphs scaled by `hz` along the line.
function span(
  text: string,
  { length, size = 10, angle = 0, x = 100, y = 500, font = "f1", hz = 1 }: { length: number; size?: number; angle?: number; x?: number; y?: number; font?: string; hz?: number },
): TextSpan {
  const r = (angle * Math.PI) / 180;
  const [c, s] = [Math.cos(r), Math.sin(r)];
  const identity = { width: 612, height: 792, convertToViewportPoint: (px: number, py: number) => [px, 792 - py], convertToPdfPoint: (px: number, py: number) => [px, 792 - py] };
  const item = { str: text, transform: [size * hz * c, size * hz * s, -size * s, size * c, x, y], width: length, height: size, fontName: font };
  return pdf_page_layout(1, [item], identity).textSpans[0];
}
const em = (...texts: string[]) => texts.reduce((sum, t) => sum + WIDTHS[t] / 1000, 0);

describe("character widths from a run's font", () => {
  const font = simpleFont();
  it.each([
    { name: "each character its glyph's width in ems", text: "Ab a", want: [0.7, 0.55, 0.25, 0.5] },
    { name: "a ligature's width on its first unit", text: "fiA", want: [0.55, 0, 0.7] },
    { name: "a blank the font has no glyph for: a quarter em", text: "a\u00a0a", want: [0.5, 0.25, 0.5] },
    { name: "a character the font does not know: none", text: "aZa", want: null },
  ])("$name", ({ text, want }) => {
    const got = text_widths(font, text);
    if (want === null) expect(got).toBeNull();
    else expect(got!.map((w) => +w.toFixed(6))).toEqual(want);
  });

  it.each([
    { name: "a composite font reads each code's glyph number", font: { widths: { 7: 400, 9: 800 }, cMap: { _map: [, 7, 9] }, toUnicode: { _map: [, "x", "y"] } }, text: "yx", want: [0.8, 0.4] },
    { name: "an identity text map", font: { widths: { 65: 300, 66: 600 }, toUnicode: { firstChar: 65, lastChar: 66 } }, text: "BA", want: [0.6, 0.3] },
    { name: "a code without a text stands for its character", font: { widths: { 65: 300 }, toUnicode: { _map: [] } }, text: "AA", want: [0.3, 0.3] },
    { name: "a Type 3 font's own matrix", font: { widths: { 65: 3 }, toUnicode: { _map: { 65: "A" } }, fontMatrix: [0.1, 0, 0, 0.1, 0, 0] }, text: "A", want: [0.3] },
    { name: "a vertical font: none", font: { ...simpleFont(), vertical: true }, text: "a", want: null },
    { name: "no width table: none", font: { toUnicode: { _map: [, "a"] } }, text: "a", want: null },
    { name: "no font: none", font: undefined, text: "a", want: null },
  ])("$name", ({ font, text, want }) => {
    const got = text_widths(font, text);
    if (want === null) expect(got).toBeNull();
    else expect(got!.map((w) => +w.toFixed(6))).toEqual(want);
  });

  it("reads a span's font from the document's store once it is loaded, and no widths for a run right to left", () => {
    const loaded = new Map<string, unknown>([["f1", simpleFont({ ascent: 0.9, descent: -0.2 })]]);
    const store = { has: (id: string) => loaded.has(id), get: (id: string) => loaded.get(id) };
    expect(span_measure(span("ab", { length: 10.5 }), font_lookup(store))).toEqual({ widths: [0.5, 0.55], extent: { ascent: 0.9, descent: 0.2 } });
    expect(span_measure(span("ab", { length: 10.5, font: "f2" }), font_lookup(store))).toEqual({ widths: null, extent: null });
    expect(span_measure(span("ab", { length: 10.5 }), undefined)).toEqual({ widths: null, extent: null });
    const rtl = { ...span("ab", { length: 10.5 }), rtl: true };
    expect(span_measure(rtl, font_lookup(store))).toEqual({ widths: null, extent: { ascent: 0.9, descent: 0.2 } });
    const throwing = { has: () => true, get: () => { throw new Error("not resolved"); } };
    expect(span_measure(span("ab", { length: 10.5 }), font_lookup(throwing))).toEqual({ widths: null, extent: null });
  });

  it.each([
    { name: "a font's ascent and descent", font: { ascent: 0.905, descent: -0.212 }, want: { ascent: 0.905, descent: 0.212 } },
    { name: "a descent written as a positive number", font: { ascent: 0.8, descent: 0.25 }, want: { ascent: 0.8, descent: 0.25 } },
    { name: "no ascent", font: { descent: -0.2 }, want: null },
    { name: "an ascent of nothing", font: { ascent: 0, descent: -0.2 }, want: null },
    { name: "a descent beyond any real font", font: { ascent: 0.9, descent: -3 }, want: null },
    { name: "a vertical font", font: { ascent: 0.9, descent: -0.2, vertical: true }, want: null },
    { name: "no font", font: undefined, want: null },
  ])("the reach across the line: $name", ({ font, want }) => {
    expect(font_extent(font)).toEqual(want);
  });
});

describe("where a finding's characters lie along its run", () => {
  const font = simpleFont();
  // A line as the PDF places it: each glyph advances by its width at the
  // size, then by the character spacing, and a blank (byte 32) by the word
  // spacing too, all scaled by the horizontal scaling; the run's length, as
  // the PDF library measures it, ends at its last glyph. With `gaps` the
  // letters stand so far apart that the library writes a blank between each
  // two of them (one that no glyph stands for).
  function line(chars: string, { size = 10, tc = 0, tw = 0, tz = 100, gaps = false }: { size?: number; tc?: number; tw?: number; tz?: number; gaps?: boolean } = {}) {
    const hz = tz / 100;
    const starts: number[] = [];
    const ends: number[] = [];
    let x = 0;
    for (const ch of chars) {
      const w = WIDTHS[ch] / 1000;
      starts.push(x);
      ends.push(x + w * size * hz);
      x += (w * size + tc + (ch === " " ? tw : 0)) * hz;
    }
    // Set apart, every gap is one blank, a word gap too.
    const letters = [...chars].map((c, k) => (c === " " ? -1 : k)).filter((k) => k >= 0);
    const text = gaps ? letters.map((k) => chars[k]).join(" ") : chars;
    const at = (k: number) => (gaps ? 2 * letters.indexOf(k) : k);
    const run = span(text, { length: ends[ends.length - 1], size, hz });
    // Set apart, the page shows a gap for every blank of the text: from one letter's end to the next one's start.
    const shown = { gaps: letters.slice(1).map((k, i) => [ends[letters[i]], starts[k]] as const) };
    // The extent of characters [from, to) of `chars`, and where the geometry puts them.
    return (from: number, to: number, spacing?: Spacing | "shown") => ({
      truth: [starts[from], ends[to - 1]],
      got: along_range(run, { from: at(from), to: at(to - 1) + 1 }, text_widths(font, text), spacing === "shown" ? shown : spacing),
      whole: run.pdfWidth,
    });
  }
  const chars = "Ab a@b.a bAl Ba";
  it.each([
    { name: "character spacing 0.3", spacing: { tc: 0.3 }, kind: "glyphs" },
    { name: "character spacing 0.6", spacing: { tc: 0.6 }, kind: "glyphs" },
    { name: "character spacing 2, letters set apart by the library's blanks", spacing: { tc: 2, gaps: true }, kind: "shown" },
    { name: "character spacing 1.2, letters and words set apart by the library's blanks", spacing: { tc: 1.2, gaps: true, words: true }, kind: "shown" },
    { name: "condensed, character spacing -0.3", spacing: { tc: -0.3 } },
    { name: "word spacing 3 (justified)", spacing: { tw: 3 }, kind: "blanks" },
    { name: "character and word spacing", spacing: { tc: 0.4, tw: 2 } },
    { name: "horizontal scaling 80 with character spacing", spacing: { tz: 80, tc: 0.5 }, kind: "glyphs" },
    { name: "horizontal scaling 120 with word spacing", spacing: { tz: 120, tw: 2 }, kind: "blanks" },
    { name: "horizontal scaling alone", spacing: { tz: 120 } },
    { name: "no spacing", spacing: {} },
  ] as { name: string; spacing: { tc?: number; tw?: number; tz?: number; gaps?: boolean; words?: boolean }; kind?: Spacing | "shown" }[])(
    "$name: every character within its range, at the start, inside and at the end of the run; exactly where the page shows the spacing",
    ({ spacing, kind }) => {
      const measure = line(spacing.words ? "AbaB lab Bal" : spacing.gaps ? "AbaBlab" : chars, spacing);
      const ranges = spacing.words ? [[0, 4], [5, 8], [2, 7], [9, 12]] : spacing.gaps ? [[0, 2], [2, 5], [5, 7]] : [[0, 2], [3, 8], [9, 12], [13, 15]];
      for (const [from, to] of ranges) {
        const { truth, got, whole } = measure(from, to);
        if (spacing.gaps) {
          // Unread, letters set apart are covered by the whole run.
          expect(got).toEqual([0, whole]);
          expect(measure(from, to, kind).got.map((v) => +v.toFixed(9))).toEqual(truth.map((v) => +v.toFixed(9)));
          continue;
        }
        expect(got[0]).toBeLessThanOrEqual(truth[0] + 1e-9);
        expect(got[1]).toBeGreaterThanOrEqual(truth[1] - 1e-9);
        // ... and no further than a blank and a half beyond them (not the whole run).
        expect(truth[0] - got[0]).toBeLessThan(4);
        expect(got[1] - truth[1]).toBeLessThan(4);
        if (kind) expect(measure(from, to, kind).got.map((v) => +v.toFixed(9))).toEqual(truth.map((v) => +v.toFixed(9)));
      }
    },
  );

  it("letters set apart, read wrongly (two gaps run together, or one gap too few): the whole run", () => {
    const letters = "AbaBlab";
    const shown = [...letters].join(" ");
    const w = text_widths(font, shown)!;
    // As drawn at 10 units with 2 units after every letter.
    const starts = [...letters].map((_, k) => [...letters.slice(0, k)].reduce((x, c) => x + WIDTHS[c] / 100 + 2, 0));
    const ends = [...letters].map((c, k) => starts[k] + WIDTHS[c] / 100);
    const run = span(shown, { length: ends[ends.length - 1] });
    const gaps = starts.slice(1).map((s, k) => [ends[k], s] as [number, number]);
    expect(along_range(run, { from: 4, to: 9 }, w, { gaps })).toEqual([ends[1] + (starts[2] - ends[1]), ends[4]]);
    // The gap after the second letter read as reaching into the third.
    const wrong = gaps.map((g, k) => (k === 1 ? ([g[0], g[1] + 5] as [number, number]) : g));
    expect(along_range(run, { from: 4, to: 9 }, w, { gaps: wrong })).toEqual([0, run.pdfWidth]);
    expect(along_range(run, { from: 4, to: 9 }, w, { gaps: gaps.slice(1) })).toEqual([0, run.pdfWidth]);
  });

  const text = "Aa b@a.bA";
  const widths = text_widths(font, text)!;
  const natural = 10 * em("A", "a", " ", "b", "@", "a", ".", "b", "A");
  const at = (length: number, from: number, to: number) => along_range(span(text, { length }), { from, to }, widths);
  it("at its natural length: the prefix widths at the run's size", () => {
    expect(at(natural, 3, 8).map((v) => +v.toFixed(6))).toEqual([+(10 * em("A", "a", " ")).toFixed(6), +(10 * em("A", "a", " ", "b", "@", "a", ".", "b")).toFixed(6)]);
  });
  it("a kerned run, shorter: its characters, pairs moved closer here and there, within the padded range", () => {
    // Pairs kerned by 60/1000 em after characters 0, 3 and 5, as a word processor writes them.
    const kerned = new Set([0, 3, 5]);
    const starts: number[] = [];
    let x = 0;
    for (let i = 0; i < text.length; i++) {
      starts.push(x);
      x += 10 * widths[i] - (kerned.has(i) ? 0.6 : 0);
    }
    const run = span(text, { length: x });
    for (const [from, to] of [[0, 2], [3, 8], [8, 9]]) {
      const [a, b] = along_range(run, { from, to }, widths);
      expect(a - INNER_PAD * 10).toBeLessThanOrEqual(starts[from]);
      expect(b + INNER_PAD * 10).toBeGreaterThanOrEqual(starts[to - 1] + 10 * widths[to - 1]);
    }
  });
  it("without widths, or with widths of another text: the whole run", () => {
    expect(along_range(span(text, { length: 80 }), { from: 3, to: 8 }, null)).toEqual([0, 80]);
    expect(along_range(span(text, { length: 80 }), { from: 3, to: 8 }, widths.slice(1))).toEqual([0, 80]);
  });
});

describe("the box over a finding's characters", () => {
  const text = "ab a@b.a ba";
  const widths = text_widths(simpleFont(), text);
  const length = 10 * widths!.reduce((a, b) => a + b, 0);
  const from = 3;
  const to = 8;
  const a = 10 * widths!.slice(0, from).reduce((x, y) => x + y, 0);
  const b = 10 * widths!.slice(0, to).reduce((x, y) => x + y, 0);

  const extent = { ascent: 0.905, descent: 0.212 };

  it("upright: the characters' extent padded inside the run, from the font's descent to its ascent", () => {
    const box = bounding_box(piece_corners(span(text, { length }), { from, to }, widths, { extent }));
    expect(box.x).toBeCloseTo(100 + a - INNER_PAD * 10, 9);
    expect(box.width).toBeCloseTo(b - a + 2 * INNER_PAD * 10, 9);
    expect(box.y).toBeCloseTo(500 - 2.12, 9);
    expect(box.height).toBeCloseTo(11.17, 9);
  });
  it("without the font's extent: from a quarter below the baseline to the run's height", () => {
    const box = bounding_box(piece_corners(span(text, { length }), { from, to }, widths));
    expect(box.y).toBeCloseTo(500 - 2.5, 9);
    expect(box.height).toBeCloseTo(12.5, 9);
  });
  it.each([
    { text: "peggy.quigley@example.org", high: false },
    { text: "Fran\u00e7ois", high: false },
    { text: "\u00e9t\u00e9", high: false },
    { text: "\u00c5sa", high: true },
    { text: "E\u0301mile", high: true },
    { text: "Ma\u0142gorzata \u0141\u00f3d\u017a", high: false },
    { text: "\u041f\u0440\u0438\u0432\u0435\u0442", high: false },
    { text: "\u65e5\u672c", high: true },
  ])("characters reaching above the ascenders: $text, $high", ({ text, high }) => {
    expect(reaches_high(text)).toBe(high);
  });
  it.each([
    { name: "11 on 12.6: below the line above's descenders (a quarter of its height)", size: 11, leading: 12.6, own: text, top: 12.6 - 0.25 * 11 },
    { name: "7 set solid: up to the ascenders, short of the line above's descenders", size: 7, leading: 7, own: text, top: 0.8 * 7 },
    { name: "7 set solid, an accented capital: the font's ascent all the same", size: 7, leading: 7, own: "ab \u00c5@b.a ba", top: 0.905 * 7 },
    { name: "no line close above: the font's ascent", size: 7, leading: 20, own: text, top: 0.905 * 7 },
  ])("lines set close, $name; the line below stays clear", ({ size, leading, own, top }) => {
    const ownWidths = text_widths(simpleFont(), own.replace("\u00c5", "A"));
    const mine = span(own, { length: 10 * length, size });
    const spans = [span("ab ba", { length: 40, size, y: 500 + leading }), mine, span("ab ba", { length: 40, size, y: 500 - leading })];
    const [box] = view_boxes({ pageNum: 1, textSpans: spans, width: 612, height: 792, scale: 1, text: "", spanStarts: [], toView: [1, 0, 0, 1, 0, 0] }, [{ span: 1, from, to }], () => ({
      widths: ownWidths,
      extent,
    }));
    expect(box.y + box.height).toBeCloseTo(500 + top, 9);
    // The line below keeps its capitals (0.73 of its height) clear.
    expect(box.y).toBeGreaterThan(500 - leading + 0.73 * size);
  });
  it("at the run's ends the padding is the run's overhang; without widths the box is the whole run's", () => {
    const whole = bounding_box(piece_corners(span(text, { length }), { from, to }, null));
    expect(whole.x).toBeCloseTo(100 - OVERHANG * 10, 9);
    expect(whole.width).toBeCloseTo(length + 2 * OVERHANG * 10, 9);
    const start = bounding_box(piece_corners(span(text, { length }), { from: 0, to: 2 }, widths));
    expect(start.x).toBeCloseTo(100 - OVERHANG * 10, 9);
  });
  it("a mark right after the run: the box stops where the mark begins; a run further on or on another line leaves the overhang", () => {
    const run = span(text, { length });
    const at = (dx: number, dy: number) => span("2", { length: 3, size: 6, x: 100 + length + dx, y: 500 + dy });
    expect(abutting_room([run, at(0, 3.5)], 0)).toBe(0);
    expect(abutting_room([run, at(0.4, 3.5)], 0)).toBeCloseTo(0.4, 9);
    expect(abutting_room([run, at(3, 0)], 0)).toBeNull();
    expect(abutting_room([run, at(0, -12)], 0)).toBeNull();
    expect(abutting_room([run], 0)).toBeNull();
    const end = bounding_box(piece_corners(run, { from: 9, to: text.length }, widths, { extent, room: 0 }));
    expect(end.x + end.width).toBeCloseTo(100 + length, 9);
    const free = bounding_box(piece_corners(run, { from: 9, to: text.length }, widths, { extent }));
    expect(free.x + free.width).toBeCloseTo(100 + length + OVERHANG * 10, 9);
  });
  it("turned by 90 degrees: the same extent along the run's own direction", () => {
    const box = bounding_box(piece_corners(span(text, { length, angle: 90 }), { from, to }, widths));
    // Along +y from the origin; the height points to -x.
    expect(box.y).toBeCloseTo(500 + a - INNER_PAD * 10, 9);
    expect(box.height).toBeCloseTo(b - a + 2 * INNER_PAD * 10, 9);
    expect(box.x).toBeCloseTo(100 - 10, 9);
    expect(box.width).toBeCloseTo(12.5, 9);
    const measured = bounding_box(piece_corners(span(text, { length, angle: 90 }), { from, to }, widths, { extent }));
    expect(measured.x).toBeCloseTo(100 - 9.05, 9);
    expect(measured.width).toBeCloseTo(11.17, 9);
  });
  it("on the displayed page through the layout's map, the span's own rectangle without one", () => {
    const vp = { width: 918, height: 1188, convertToViewportPoint: (x: number, y: number) => [1.5 * x, 1.5 * (792 - y)], convertToPdfPoint: (x: number, y: number) => [x / 1.5, 792 - y / 1.5] };
    const item = { str: text, transform: [10, 0, 0, 10, 100, 500], width: length, height: 10, fontName: "f1" };
    const layout = pdf_page_layout(1, [item], vp);
    const [shown] = view_boxes(layout, [{ span: 0, from, to }], () => ({ widths, extent }));
    expect(shown.x).toBeCloseTo(1.5 * (100 + a - INNER_PAD * 10), 9);
    expect(shown.width).toBeCloseTo(1.5 * (b - a + 2 * INNER_PAD * 10), 9);
    expect(shown.y).toBeCloseTo(1.5 * (792 - 509.05), 9);
    expect(shown.height).toBeCloseTo(1.5 * 11.17, 9);
    const s = layout.textSpans[0];
    expect(view_boxes({ ...layout, toView: undefined }, [{ span: 0, from, to }], () => ({ widths, extent }))).toEqual([{ x: s.x, y: s.y, width: s.width, height: s.height }]);
  });
});
