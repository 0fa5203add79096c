import { along_range, bounding_box, INNER_PAD, OVERHANG, piece_corners, view_boxes } from "./boxGeometry";
import { font_lookup, span_char_widths, text_widths } from "./glyphWidths";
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

// A run as the layout makes it: `size` units high, `length` long, turned by `angle` degrees.
function span(text: string, { length, size = 10, angle = 0, x = 100, y = 500, font = "f1" }: { length: number; size?: number; angle?: number; x?: number; y?: number; font?: string }): TextSpan {
  const r = (angle * Math.PI) / 180;
  const [c, s] = [Math.cos(r), Math.sin(r)];
  const identity = { width: 612, height: 792, convertToViewportPoint: (px: number, py: number) => [px, 792 - py], convertToPdfPoint: (px: number, py: number) => [px, 792 - py] };
  const item = { str: text, transform: [size * c, size * s, -size * s, size * c, x, y], width: length, height: size, fontName: font };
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

  it("reads a span's font from the document's store once it is loaded, and not for a run right to left", () => {
    const loaded = new Map<string, unknown>([["f1", font]]);
    const store = { has: (id: string) => loaded.has(id), get: (id: string) => loaded.get(id) };
    expect(span_char_widths(span("ab", { length: 10.5 }), font_lookup(store))).toHaveLength(2);
    expect(span_char_widths(span("ab", { length: 10.5, font: "f2" }), font_lookup(store))).toBeNull();
    expect(span_char_widths(span("ab", { length: 10.5 }), undefined)).toBeNull();
    const rtl = { ...span("ab", { length: 10.5 }), rtl: true };
    expect(span_char_widths(rtl, font_lookup(store))).toBeNull();
    const throwing = { has: () => true, get: () => { throw new Error("not resolved"); } };
    expect(span_char_widths(span("ab", { length: 10.5 }), font_lookup(throwing))).toBeNull();
  });
});

describe("where a finding's characters lie along its run", () => {
  const text = "Aa b@a.bA";
  const widths = text_widths(simpleFont(), text)!;
  const natural = 10 * em("A", "a", " ", "b", "@", "a", ".", "b", "A");
  const at = (length: number, from: number, to: number) => along_range(span(text, { length }), { from, to }, widths).map((v) => +v.toFixed(6));

  it("at its natural length: the prefix widths at the run's size", () => {
    expect(at(natural, 3, 8)).toEqual([+(10 * em("A", "a", " ")).toFixed(6), +(10 * em("A", "a", " ", "b", "@", "a", ".", "b")).toFixed(6)]);
  });
  it("a kerned run, shorter: the prefixes scaled so the text fills the run", () => {
    const length = natural * 0.9;
    expect(at(length, 3, 8)).toEqual([+(0.9 * 10 * em("A", "a", " ")).toFixed(6), +(0.9 * 10 * em("A", "a", " ", "b", "@", "a", ".", "b")).toFixed(6)]);
  });
  it("a justified run, longer: the difference lies at its blanks", () => {
    expect(at(natural + 6, 3, 8)).toEqual([+(10 * em("A", "a", " ") + 6).toFixed(6), +(10 * em("A", "a", " ", "b", "@", "a", ".", "b") + 6).toFixed(6)]);
    expect(at(natural + 6, 0, 2)).toEqual([0, +(10 * em("A", "a")).toFixed(6)]);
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

  it("upright: the characters' extent padded inside the run, from a quarter below the baseline to the run's height", () => {
    const box = bounding_box(piece_corners(span(text, { length }), { from, to }, widths));
    expect(box.x).toBeCloseTo(100 + a - INNER_PAD * 10, 9);
    expect(box.width).toBeCloseTo(b - a + 2 * INNER_PAD * 10, 9);
    expect(box.y).toBeCloseTo(500 - 2.5, 9);
    expect(box.height).toBeCloseTo(12.5, 9);
  });
  it("at the run's ends the padding is the run's overhang; without widths the box is the whole run's", () => {
    const whole = bounding_box(piece_corners(span(text, { length }), { from, to }, null));
    expect(whole.x).toBeCloseTo(100 - OVERHANG * 10, 9);
    expect(whole.width).toBeCloseTo(length + 2 * OVERHANG * 10, 9);
    const start = bounding_box(piece_corners(span(text, { length }), { from: 0, to: 2 }, widths));
    expect(start.x).toBeCloseTo(100 - OVERHANG * 10, 9);
  });
  it("turned by 90 degrees: the same extent along the run's own direction", () => {
    const box = bounding_box(piece_corners(span(text, { length, angle: 90 }), { from, to }, widths));
    // Along +y from the origin; the height points to -x.
    expect(box.y).toBeCloseTo(500 + a - INNER_PAD * 10, 9);
    expect(box.height).toBeCloseTo(b - a + 2 * INNER_PAD * 10, 9);
    expect(box.x).toBeCloseTo(100 - 10, 9);
    expect(box.width).toBeCloseTo(12.5, 9);
  });
  it("on the displayed page through the layout's map, the span's own rectangle without one", () => {
    const vp = { width: 918, height: 1188, convertToViewportPoint: (x: number, y: number) => [1.5 * x, 1.5 * (792 - y)], convertToPdfPoint: (x: number, y: number) => [x / 1.5, 792 - y / 1.5] };
    const item = { str: text, transform: [10, 0, 0, 10, 100, 500], width: length, height: 10, fontName: "f1" };
    const layout = pdf_page_layout(1, [item], vp);
    const [shown] = view_boxes(layout, [{ span: 0, from, to }], () => widths);
    expect(shown.x).toBeCloseTo(1.5 * (100 + a - INNER_PAD * 10), 9);
    expect(shown.width).toBeCloseTo(1.5 * (b - a + 2 * INNER_PAD * 10), 9);
    expect(shown.y).toBeCloseTo(1.5 * (792 - 510), 9);
    expect(shown.height).toBeCloseTo(1.5 * 12.5, 9);
    const s = layout.textSpans[0];
    expect(view_boxes({ ...layout, toView: undefined }, [{ span: 0, from, to }], () => widths)).toEqual([{ x: s.x, y: s.y, width: s.width, height: s.height }]);
  });
});
