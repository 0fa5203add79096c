import { docx_page_layout, pdf_page_layout, span_from_item, utf16_position_in, utf16_position_of_byte, utf8_length, utf8_offsets } from "./layout";

const item = (str: string, ox: number, oy: number, w: number, h: number, hasEOL = false) => ({
  str,
  transform: [h, 0, 0, h, ox, oy],
  width: w,
  height: h,
  hasEOL,
});

// The page viewport of the PDF library at scale 1.5: the visible box turned by
// the page's rotation, y downwards, as an affine map and its inverse.
function viewport(viewBox: number[], rotation = 0) {
  const s = 1.5;
  const [x0, y0, x1, y1] = viewBox;
  const [a, b, c, d] = ({ 0: [1, 0, 0, -1], 90: [0, 1, 1, 0], 180: [-1, 0, 0, 1], 270: [0, -1, -1, 0] } as Record<number, number[]>)[rotation];
  const cx = (x0 + x1) / 2;
  const cy = (y0 + y1) / 2;
  const turned = a === 0;
  const offX = (turned ? Math.abs(cy - y0) : Math.abs(cx - x0)) * s;
  const offY = (turned ? Math.abs(cx - x0) : Math.abs(cy - y0)) * s;
  const m = [a * s, b * s, c * s, d * s, offX - a * s * cx - c * s * cy, offY - b * s * cx - d * s * cy];
  const det = m[0] * m[3] - m[1] * m[2];
  return {
    width: (turned ? y1 - y0 : x1 - x0) * s,
    height: (turned ? x1 - x0 : y1 - y0) * s,
    convertToViewportPoint: (x: number, y: number) => [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]],
    convertToPdfPoint: (x: number, y: number) => {
      const u = x - m[4];
      const v = y - m[5];
      return [(m[3] * u - m[2] * v) / det, (-m[1] * u + m[0] * v) / det];
    },
  };
}

describe("span arithmetic", () => {
  it.each([
    {
      name: "unrotated page at the origin",
      vp: viewport([0, 0, 612, 792]),
      want: { x: 150, y: 1.5 * (792 - 700 - 12), width: 150, height: 18, pdfX: 100, pdfY: 700, pdfWidth: 100, pdfHeight: 12 },
    },
    {
      name: "crop box away from the origin",
      vp: viewport([50, 60, 562, 752]),
      want: { x: 75, y: 1.5 * (752 - 700 - 12), width: 150, height: 18, pdfX: 100, pdfY: 700, pdfWidth: 100, pdfHeight: 12 },
    },
    {
      name: "page rotated by 90 degrees",
      vp: viewport([0, 0, 612, 792], 90),
      // Turned clockwise: PDF y becomes screen x, PDF x screen y.
      want: { x: 1.5 * 700, y: 150, width: 18, height: 150, pdfX: 100, pdfY: 700, pdfWidth: 100, pdfHeight: 12 },
    },
  ])("$name", ({ vp, want }) => {
    const span = span_from_item(item("Hello", 100, 700, 100, 12), vp);
    for (const [k, v] of Object.entries(want)) expect((span as unknown as Record<string, number>)[k], k).toBeCloseTo(v, 6);
  });

  it("builds the page text: items of a line joined, a break after an item that ends its line", () => {
    const vp = viewport([0, 0, 612, 792]);
    const layout = pdf_page_layout(
      3,
      [
        item("Total", 10, 700, 30, 10),
        item("Amount", 40, 700, 40, 10, true),
        { str: "", transform: [1, 0, 0, 1, 0, 0], width: 0, height: 0, hasEOL: true },
        { type: "beginMarkedContent" },
        item(" ", 10, 680, 3, 10),
        item("Ann", 13, 680, 20, 10, true),
        item("Lee", 10, 660, 20, 10),
      ],
      vp,
    );
    expect(layout.text).toBe("TotalAmount\n Ann\nLee");
    expect(layout.textSpans.map((s) => s.text)).toEqual(["Total", "Amount", " ", "Ann", "Lee"]);
    expect(layout.spanStarts).toEqual([0, 5, 12, 13, 17]);
    expect([layout.pageNum, layout.width, layout.height, layout.scale]).toEqual([3, 918, 1188, 1.5]);
  });

  it("keeps an empty page as a layout without spans", () => {
    const layout = pdf_page_layout(1, [], viewport([0, 0, 100, 100]));
    expect(layout.textSpans).toEqual([]);
    expect(layout.text).toBe("");
  });
});

describe("DOCX layout", () => {
  it.each([
    { text: "A\n\nB", spans: [["A", 30, 7.8]], last: ["B", 66, 7.8], height: 400, starts: [0, 3] },
    { text: "x".repeat(100), spans: [], last: ["x".repeat(100), 30, 736], height: 400, starts: [0] },
    { text: "y".repeat(50) + "\n", spans: [], last: ["y".repeat(50), 30, 390], height: 400, starts: [0] },
  ])("lays out $text.length characters", ({ text, spans, last, height, starts }) => {
    const layout = docx_page_layout(0, text);
    const got = layout.textSpans.map((s) => [s.text, s.y, s.width]);
    expect(got.slice(0, -1)).toEqual(spans);
    expect(got[got.length - 1][0]).toBe(last[0]);
    expect(got[got.length - 1][1]).toBe(last[1]);
    expect(got[got.length - 1][2]).toBeCloseTo(last[2] as number, 9);
    expect(layout.height).toBe(height);
    expect(layout.spanStarts).toEqual(starts);
    expect(layout.text).toBe(text);
    for (const s of layout.textSpans) expect([s.x, s.height, s.pdfX, s.pdfY, s.pdfWidth, s.pdfHeight]).toEqual([40, 18, 0, 0, 0, 0]);
  });

  it("grows with its lines and keeps blank pages at 400 px", () => {
    const long = docx_page_layout(1, Array.from({ length: 30 }, (_, i) => `line ${i}`).join("\n"));
    expect(long.pageNum).toBe(2);
    expect(long.height).toBe(30 + 30 * 18 + 30);
    expect(docx_page_layout(0, undefined).height).toBe(400);
    expect(docx_page_layout(0, "  \n\t\n").textSpans).toEqual([]);
  });
});

describe("UTF-8 offsets", () => {
  it.each([
    ["abc", 2, 2],
    ["é!", 2, 1],
    ["é!", 1, -1],
    ["😀x", 4, 2],
    ["😀x", 2, -1],
    ["😀x", 5, 3],
    ["😀x", 6, -1],
    ["中文", 6, 2],
  ])("byte offset in %s at %i is UTF-16 %i", (s, byte, want) => {
    expect(utf16_position_of_byte(s, byte)).toBe(want);
  });

  it("maps every byte of a mixed text through one table: boundaries to their position, the rest to -1", () => {
    const s = "a😀é中\ud800b😀😀";
    const table = utf8_offsets(s);
    const boundaries = new Map<number, number>();
    for (let i = 0; i <= s.length; i++) {
      const inPair = i > 0 && i < s.length && (s.charCodeAt(i) & 0xfc00) === 0xdc00 && (s.charCodeAt(i - 1) & 0xfc00) === 0xd800;
      if (!inPair) boundaries.set(utf8_length(s.slice(0, i)), i);
    }
    const total = utf8_length(s);
    for (let byte = -1; byte <= total + 1; byte++) expect([byte, utf16_position_in(table, byte)]).toEqual([byte, boundaries.get(byte) ?? -1]);
    expect(utf16_position_in(table, 1.5)).toBe(-1);
    expect(utf16_position_in(utf8_offsets(""), 0)).toBe(0);
  });

  it.each([
    ["", 0],
    ["abc", 3],
    ["é", 2],
    ["€", 3],
    ["😀", 4],
    ["\ud800", 3],
  ])("%s is %i bytes", (s, n) => expect(utf8_length(s)).toBe(n));
});
