import { along_range } from "./boxGeometry";
import { text_widths } from "./glyphWidths";
import { pdf_page_layout } from "./layout";
import { read_spacing, spacing_reader, type PixelSource } from "./spacingProbe";

// A simple font: widths in 1/1000 em by character.
const WIDTHS: Record<string, number> = {
  ...Object.fromEntries([..."abcdeghknopqsuvxyz"].map((c) => [c, 540])),
  ...{ " ": 280, f: 280, i: 220, j: 220, l: 220, m: 830, r: 330, t: 280, w: 720, "@": 1000, ".": 280, ",": 280, H: 720, J: 500, M: 830 },
};
const font = (() => {
  const widths: Record<number, number> = {};
  const map: string[] = [];
  Object.entries(WIDTHS).forEach(([ch, w], i) => {
    widths[i + 1] = w;
    map[i + 1] = ch;
  });
  return { widths, toUnicode: { _map: map }, fontMatrix: [0.001, 0, 0, 0.001, 0, 0] };
})();

const TEXT = "mail to bob@site.me or to lia at three, or write to the old site at least once a week";
const page = { width: 612, height: 792, convertToViewportPoint: (x: number, y: number) => [x, 792 - y], convertToPdfPoint: (x: number, y: number) => [x, 792 - y] };
const toPixels = (x: number, y: number) => [2 * x, 2 * (792 - y)];

/**
 * A line drawn as the PDF places it (character spacing after every glyph,
 * word spacing after each blank), its glyphs solid ink between the baseline
 * and their middle height on white paper, at 2 pixels a point; and its run.
 */
function drawn({ tc = 0, tw = 0, size = 10, x0 = 72, y0 = 700, paper = 255, turned = false, apart = false, line = TEXT } = {}) {
  const bodies: [number, number][] = [];
  let x = x0;
  for (const ch of line) {
    const w = (WIDTHS[ch] / 1000) * size;
    if (ch !== " ") bodies.push([x + 0.1 * w, x + 0.9 * w]);
    x += w + tc + (ch === " " ? tw : 0);
  }
  const length = x - tc - x0 - (line.endsWith(" ") ? tw : 0);
  // Set apart, the library writes one blank between each two letters, a word gap too.
  const str = apart ? line.replace(/ /g, "").split("").join(" ") : line;
  const item = { str, transform: turned ? [0, size, -size, 0, x0, y0] : [size, 0, 0, size, x0, y0], width: length, height: size, fontName: "f" };
  const span = pdf_page_layout(1, [item], page).textSpans[0];
  const pixels: PixelSource = {
    getImageData(left, top, width, height) {
      const data = new Uint8ClampedArray(4 * width * height);
      for (let py = 0; py < height; py++) {
        for (let px = 0; px < width; px++) {
          const X = (left + px + 0.5) / 2;
          const Y = 792 - (top + py + 0.5) / 2;
          const ink = Y >= y0 - 0.2 * size && Y <= y0 + 0.55 * size && bodies.some(([a, b]) => X >= a && X <= b);
          const v = ink ? 0 : paper;
          data.set([v, v, v, 255], 4 * (py * width + px));
        }
      }
      return { data, width, height };
    },
  };
  return { span, pixels, widths: text_widths(font, str), bodies };
}

describe("where a run's spacing lies, read off the page as drawn", () => {
  it.each([
    { name: "letter-spaced (character spacing 0.6)", line: { tc: 0.6 }, want: "glyphs" },
    { name: "letter-spaced (character spacing 0.3)", line: { tc: 0.3 }, want: "glyphs" },
    { name: "justified (word spacing 3)", line: { tw: 3 }, want: "blanks" },
    { name: "justified a little (word spacing 2)", line: { tw: 2 }, want: "blanks" },
    { name: "at its natural length: nothing to tell", line: {}, want: null },
    { name: "on a dark background: no paper to see", line: { tc: 0.6, paper: 40 }, want: null },
    { name: "a turned run", line: { tc: 0.6, turned: true }, want: null },
  ])("$name", ({ line, want }) => {
    const { span, pixels, widths } = drawn(line);
    expect(read_spacing(span, widths, pixels, toPixels)).toBe(want);
  });

  it("places the finding exactly where the spacing was read, and reads each run once", () => {
    const { span, pixels, widths } = drawn({ tc: 0.6 });
    let reads = 0;
    const counted: PixelSource = { getImageData: (...args) => (reads++, pixels.getImageData(...args)) };
    const spacingOf = spacing_reader(counted, toPixels);
    const from = TEXT.indexOf("the old site");
    const to = from + "the old site".length;
    // Drawn: "t" starts after `from` glyphs each followed by 0.6 units.
    const before = [...TEXT.slice(0, from)].reduce((sum, ch) => sum + WIDTHS[ch] / 100 + 0.6, 0);
    const last = [...TEXT.slice(0, to)].reduce((sum, ch) => sum + WIDTHS[ch] / 100 + 0.6, 0) - 0.6;
    const known = along_range(span, { from, to }, widths, spacingOf(span, widths));
    expect(known[0]).toBeCloseTo(before, 6);
    expect(known[1]).toBeCloseTo(last, 6);
    spacingOf(span, widths);
    expect(reads).toBe(1);
    // Unread, the range also holds where the spacing at the blanks would put it.
    const either = along_range(span, { from, to }, widths);
    expect(either[0]).toBeLessThanOrEqual(known[0]);
    expect(either[1]).toBeGreaterThanOrEqual(known[1]);
    expect(either[1] - either[0]).toBeGreaterThan(known[1] - known[0]);
  });
});

describe("letters set apart, placed by the gaps the page shows", () => {
  const LINE = "Mr Henrik Jorgensen at the old site";
  it("reads one gap per blank, word gaps among letter gaps, and places a finding within its letters' ink", () => {
    const { span, pixels, widths, bodies } = drawn({ tc: 1.5, apart: true, line: LINE });
    const read = read_spacing(span, widths, pixels, toPixels);
    expect(read && typeof read === "object" ? read.gaps.length : read).toBe(span.text.split(" ").length - 1);
    // "Jorgensen": letters 8 to 16 of the line without its blanks.
    const from = span.text.indexOf("J o r g e n s e n");
    const [a, b] = along_range(span, { from, to: from + "J o r g e n s e n".length }, widths, read);
    const [inkStart] = bodies[8];
    const [, inkEnd] = bodies[16];
    expect(72 + a).toBeCloseTo(inkStart, 0);
    expect(72 + b).toBeCloseTo(inkEnd, 0);
    // Unread: the whole run.
    expect(along_range(span, { from, to: from + 17 }, widths)).toEqual([0, span.pdfWidth]);
  });
  it("reads nothing where the paper does not show one gap per blank (two letters touching)", () => {
    const { span, pixels, widths } = drawn({ tc: 1.5, apart: true, line: LINE });
    const joined: PixelSource = {
      getImageData(left, top, width, height) {
        const img = pixels.getImageData(left, top, width, height);
        // Ink across the first gap.
        for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) if (left + x >= 2 * 80 && left + x <= 2 * 84) img.data.set([0, 0, 0, 255], 4 * (y * width + x));
        return img;
      },
    };
    expect(read_spacing(span, widths, joined, toPixels)).toBeNull();
  });
});
