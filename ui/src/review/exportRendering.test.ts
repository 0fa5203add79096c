import type { Redaction } from "../client/commands";
import {
  ExportRefusal,
  encode_jpeg,
  jpeg_base64,
  in_order,
  label_font_px,
  label_text,
  FLAT_PAGES_IN_FLIGHT,
  make_flat_pages_function,
  make_rects_function,
  read_redaction_style,
  type ExportFinding,
  type PdfDocLike,
} from "./exportRendering";
import { piece_corners, pixel_box } from "./boxGeometry";
import type { AnnotationData } from "./annotationText";
import type { PageWorkers, WorkerJob } from "./pageWorkers";
import { font_lookup } from "./glyphWidths";
import { docx_page_layout, pdf_page_layout, utf8_length, type PageLayout, type TextSpan } from "./layout";

// The PDF library's page viewport: the page turned by its rotation, y downwards.
function viewport(width: number, height: number, scale: number, rotation = 0) {
  const [a, b, c, d] = ({ 0: [1, 0, 0, -1], 90: [0, 1, 1, 0] } as Record<number, number[]>)[rotation];
  const cx = width / 2;
  const cy = height / 2;
  const turned = a === 0;
  const offX = (turned ? cy : cx) * scale;
  const offY = (turned ? cx : cy) * scale;
  const m = [a * scale, b * scale, c * scale, d * scale, offX - a * scale * cx - c * scale * cy, offY - b * scale * cx - d * scale * cy];
  const det = m[0] * m[3] - m[1] * m[2];
  return {
    width: (turned ? height : width) * scale,
    height: (turned ? width : height) * scale,
    convertToViewportPoint: (x: number, y: number) => [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]],
    convertToPdfPoint: (x: number, y: number) => {
      const u = x - m[4];
      const v = y - m[5];
      return [(m[3] * u - m[2] * v) / det, (-m[1] * u + m[0] * v) / det];
    },
  };
}

interface Run {
  str: string;
  x: number;
  y: number;
  w: number;
  h: number;
  angle?: number;
  hasEOL?: boolean;
}
const item = ({ str, x, y, w, h, angle = 0, hasEOL = true }: Run) => {
  const r = (angle * Math.PI) / 180;
  return { str, transform: [h * Math.cos(r), h * Math.sin(r), -h * Math.sin(r), h * Math.cos(r), x, y], width: w, height: h, hasEOL };
};

const PAGE_W = 612;
const PAGE_H = 792;
const pageLayout = (pageNum: number, runs: Run[]) =>
  pdf_page_layout(pageNum, runs.map(item), viewport(PAGE_W, PAGE_H, 1.5));

const close = (n: number) => expect.closeTo(n, 9);

let nextId = 0;
// A finding placed by its offsets in the layout's page text (at the n-th occurrence).
function finding(layout: PageLayout, page: number, text: string, fields: Partial<Redaction> = {}, occurrence = 0): ExportFinding & { id: string } {
  let at = -1;
  for (let k = 0; k <= occurrence; k++) at = layout.text.indexOf(text, at + 1);
  const start = at < 0 ? -1 : utf8_length(layout.text.slice(0, at));
  return {
    id: `r${nextId++}`,
    page,
    original_text: text,
    start_offset: start,
    end_offset: at < 0 ? 0 : start + utf8_length(text),
    replacement: "[REDACTED EMAIL]",
    category: "Email",
    status: "approved",
    ...fields,
  };
}

const page1Runs: Run[] = [
  { str: "Write to jane@example.org now", x: 72, y: 700, w: 170, h: 12 },
  { str: "or jane@example.org", x: 72, y: 650, w: 110, h: 12 },
];
const page2Runs: Run[] = [{ str: "Call Ana Lima today", x: 72, y: 500, w: 120, h: 12 }];

describe("the rectangle function", () => {
  const p1 = pageLayout(1, page1Runs);
  const p2 = pageLayout(2, page2Runs);

  it("lists the approved findings in store order, each occurrence at its place", () => {
    const findings = [
      finding(p2, 1, "Ana Lima", { category: "PersonName", replacement: "" }),
      finding(p1, 0, "jane@example.org", {}, 1),
      finding(p1, 0, "jane@example.org", { status: "pending" }),
      finding(p1, 0, "jane@example.org", { status: "rejected" }),
      finding(p1, 0, "jane@example.org"),
    ];
    const rects = make_rects_function([p1, p2], findings)();
    // Without the runs' fonts each box is its whole run's: a quarter of its
    // height below the baseline, a tenth beyond either end.
    const run = (x: number, y: number, w: number) => ({ x: close(x - 1.2), y: close(y - 3), width: close(w + 2.4), height: close(15) });
    expect(rects).toEqual([
      // Page order first; within a page, store order: the second occurrence, then the first.
      { page: 0, ...run(72, 650, 110), replacement: "[REDACTED EMAIL]", category: "Email" },
      { page: 0, ...run(72, 700, 170), replacement: "[REDACTED EMAIL]", category: "Email" },
      // An empty replacement leaves the key out.
      { page: 1, ...run(72, 500, 120), category: "PersonName" },
    ]);
    expect("replacement" in rects[2]).toBe(false);
  });

  it("reads the findings when it is called, not when it was made", () => {
    let store = [finding(p1, 0, "jane@example.org", { status: "pending" })];
    const rects = make_rects_function([p1], () => store);
    expect(rects()).toEqual([]);
    store = [{ ...store[0], status: "approved" }];
    expect(rects()).toHaveLength(1);
  });

  it("gives a DOCX line's rectangle with all four numbers 0", () => {
    const doc = docx_page_layout(0, "Dear Ana Lima,\n\nregards");
    const rects = make_rects_function([doc], [finding(doc, 0, "Ana Lima", { category: "PersonName" })])();
    expect(rects).toEqual([{ page: 0, x: 0, y: 0, width: 0, height: 0, replacement: "[REDACTED EMAIL]", category: "PersonName" }]);
  });

  it.each([
    { name: "text not on its page", findings: [finding(p1, 0, "nobody@example.org"), finding(p2, 1, "Ana Lima")], count: 1, pages: "1" },
    { name: "page without a layout", findings: [finding(p1, 0, "jane@example.org"), { ...finding(p1, 0, "x"), page: 7 }], count: 1, pages: "8" },
    {
      name: "several pages",
      findings: [finding(p2, 1, "Bob"), finding(p1, 0, "Eve"), finding(p1, 0, "Ann"), finding(p1, 0, "jane@example.org")],
      count: 3,
      pages: "1, 2",
    },
  ])("refuses when an approved finding cannot be placed: $name", ({ findings, count, pages }) => {
    const rects = make_rects_function([p1, p2], findings);
    let err: unknown;
    try {
      rects();
    } catch (e) {
      err = e;
    }
    expect(err).toBeInstanceOf(ExportRefusal);
    expect((err as ExportRefusal).key).toBe("sidebar.exportErrorUnplaced");
    expect((err as ExportRefusal).params).toEqual({ count, pages });
  });
});

// The painted box of a whole span, along the given text transform (upright without one).
const paint_box = (span: TextSpan, toCanvas: (x: number, y: number) => number[], transform?: number[]) =>
  pixel_box(piece_corners(transform ? { ...span, transform } : { ...span, transform: undefined }, { from: 0, to: span.text.length }, null), toCanvas);

describe("painted boxes", () => {
  const upright = viewport(PAGE_W, PAGE_H, 2);
  const turnedPage = viewport(PAGE_W, PAGE_H, 2, 90);
  const toCanvas = (vp: ReturnType<typeof viewport>) => (x: number, y: number) => vp.convertToViewportPoint(x, y);
  const spanOf = (run: Run, vp = viewport(PAGE_W, PAGE_H, 1.5)) => pdf_page_layout(1, [item(run)], vp).textSpans[0];

  it.each([
    {
      name: "upright run: a quarter of its height below the baseline, a tenth beyond its ends, snapped outward",
      run: { str: "gjpqy,", x: 72.3, y: 700.2, w: 50.1, h: 12 },
      vp: upright,
      // x 2*71.1=142.2 .. 2*123.6=247.2; y from 2*(792-712.2)=159.6 to 2*(792-697.2)=189.6
      want: { x: 142, y: 159, width: 106, height: 31 },
    },
    {
      name: "run turned by 90 degrees (vertical margin text)",
      run: { str: "Vertical", x: 40, y: 100, w: 60, h: 10, angle: 90 },
      vp: upright,
      // Along +y from (40,99) to (40,161); its height points to -x: x from 30 to 42.5.
      want: { x: 60, y: 2 * (792 - 161), width: 25, height: 124 },
    },
    {
      name: "run turned by 30 degrees: the bounding box of its four corners",
      run: { str: "STAMP", x: 300, y: 300, w: 100, h: 20, angle: 30 },
      vp: upright,
      want: (() => {
        const c = Math.cos(Math.PI / 6);
        const s = Math.sin(Math.PI / 6);
        const xs = [-2, 102].flatMap((a) => [-5, 20].map((u) => 300 + a * c - u * s));
        const ys = [-2, 102].flatMap((a) => [-5, 20].map((u) => 300 + a * s + u * c));
        const x0 = Math.floor(2 * Math.min(...xs));
        const y0 = Math.floor(2 * (792 - Math.max(...ys)));
        return { x: x0, y: y0, width: Math.ceil(2 * Math.max(...xs)) - x0, height: Math.ceil(2 * (792 - Math.min(...ys))) - y0 };
      })(),
    },
    {
      name: "upright run on a page turned by 90 degrees",
      run: { str: "Hello", x: 100, y: 700, w: 100, h: 12 },
      vp: turnedPage,
      // PDF y becomes canvas x, PDF x canvas y; the descent reaches to y 697.
      want: { x: 2 * 697, y: 197, width: 2 * 15, height: 206 },
    },
  ])("$name", ({ run, vp, want }) => {
    const span = spanOf(run, viewport(PAGE_W, PAGE_H, 1.5, vp === turnedPage ? 90 : 0));
    const transform = item(run).transform;
    expect(paint_box(span, toCanvas(vp), transform)).toEqual(want);
  });

  it("covers the whole glyph area of an upright run also without its transform", () => {
    const run = { str: "gjpqy,", x: 72.3, y: 700.2, w: 50.1, h: 12 };
    expect(paint_box(spanOf(run), toCanvas(upright))).toEqual({ x: 142, y: 159, width: 106, height: 31 });
  });

  it.each([
    [10, 8.5],
    [40, 14 * (4 / 3)],
  ])("a run %d px high gets a %d px label", (height, px) => {
    expect(label_font_px(height, 2 / 1.5)).toBeCloseTo(px, 9);
  });

  it.each([
    [{ replacement: "[REDACTED IBAN]", category: "IBAN" }, "[REDACTED IBAN]"],
    [{ replacement: "", category: "IBAN" }, "[IBAN]"],
  ])("label of %o is %s", (f, text) => expect(label_text(f)).toBe(text));

  it.each([
    ["text_replace", "text_replace"],
    ["black_bar", "black_bar"],
    ["something else", "black_bar"],
    [null, "black_bar"],
  ])("style %s paints %s", (stored, style) => {
    expect(read_redaction_style({ getItem: () => stored })).toBe(style);
  });
});

const JPEG_BYTES = [0xff, 0xd8, 0xff, 0xe0, 0x00];
const PNG_BYTES = [0x89, 0x50, 0x4e, 0x47, 0x0d];
// A canvas whose encoder hands out the given bytes with the given type (or nothing).
const encoder = (bytes: number[] | null, type = "image/jpeg") => ({
  toBlob: (cb: BlobCallback) => cb(bytes ? new Blob([new Uint8Array(bytes)], { type }) : null),
});

describe("JPEG encoding", () => {
  it("hands on the bytes of a JPEG, and their standard base64 for the call", async () => {
    const bytes = await encode_jpeg(encoder(JPEG_BYTES));
    expect([...bytes]).toEqual(JPEG_BYTES);
    expect(await jpeg_base64(bytes)).toBe(btoa(String.fromCharCode(...JPEG_BYTES)));
  });
  it.each([
    ["a PNG", encoder(PNG_BYTES, "image/png")],
    ["nothing", encoder(null)],
    ["untyped data", encoder(JPEG_BYTES, "")],
    ["a JPEG type around other bytes", encoder(PNG_BYTES)],
  ])("refuses %s", async (_name, canvas) => {
    await expect(encode_jpeg(canvas)).rejects.toMatchObject({ name: "ExportRefusal", key: "sidebar.exportErrorNotJpeg" });
  });
});

// ---- The flat-page function over a fake PDF document and canvas --------

interface Painted {
  op: string;
  args: unknown[];
  fillStyle: string;
  font: string;
}

function fakeCanvas(log: Painted[], bytes = JPEG_BYTES, type = "image/jpeg") {
  const ctx = {
    fillStyle: "",
    font: "",
    fillRect: (...args: unknown[]) => log.push({ op: "fillRect", args, fillStyle: ctx.fillStyle, font: ctx.font }),
    fillText: (...args: unknown[]) => log.push({ op: "fillText", args, fillStyle: ctx.fillStyle, font: ctx.font }),
  };
  const canvas = { width: 0, height: 0, getContext: () => ctx, ...encoder(bytes, type) };
  return canvas as unknown as HTMLCanvasElement;
}

// Pages drawn with their annotations (the data the library gives), or failing to give them.
function fakePdf(pages: { runs: Run[]; rotation?: number; fails?: boolean; annotations?: AnnotationData[] | Error }[]): PdfDocLike & { rendered: number[]; modes: unknown[] } {
  const rendered: number[] = [];
  const modes: unknown[] = [];
  return {
    numPages: pages.length,
    rendered,
    modes,
    async getPage(n: number) {
      const p = pages[n - 1];
      return {
        getViewport: ({ scale }: { scale: number }) => viewport(PAGE_W, PAGE_H, scale, p.rotation ?? 0),
        render: ({ annotationMode }: { annotationMode?: number }) => {
          rendered.push(n);
          modes.push(annotationMode);
          return { promise: p.fails ? Promise.reject(new Error("Rendering failed")) : Promise.resolve() };
        },
        getTextContent: async () => ({ items: p.runs.map(item) }),
        getAnnotations: async () => {
          if (p.annotations instanceof Error) throw p.annotations;
          return p.annotations ?? [];
        },
      };
    },
  };
}

describe("the flat-page function", () => {
  const runs1: Run[] = [
    { str: "Write to jane@example.org now", x: 72, y: 700, w: 170, h: 12 },
    { str: "STAMP", x: 300, y: 300, w: 100, h: 20, angle: 90 },
  ];
  const runs2: Run[] = [{ str: "Nothing here", x: 72, y: 700, w: 80, h: 12 }];
  const layouts = [pageLayout(1, runs1), pageLayout(2, runs2)];

  it("renders every page at scale 2, paints each approved finding and sizes images and pages", async () => {
    const log: Painted[] = [];
    const pdf = fakePdf([{ runs: runs1 }, { runs: runs2 }]);
    const findings = [
      finding(layouts[0], 0, "jane@example.org"),
      finding(layouts[0], 0, "STAMP", { replacement: "", category: "CaseNumber" }),
      finding(layouts[0], 0, "Write", { status: "pending" }),
    ];
    const flat = make_flat_pages_function(pdf, layouts, findings, { createCanvas: () => fakeCanvas(log), readStyle: () => "black_bar" });
    const pages = await flat();
    expect(pdf.rendered).toEqual([1, 2]);
    expect(pages).toEqual([
      { jpegBase64: "/9j/4AA=", width: 1224, height: 1584, pageWidth: 612, pageHeight: 792 },
      { jpegBase64: "/9j/4AA=", width: 1224, height: 1584, pageWidth: 612, pageHeight: 792 },
    ]);
    expect(log.map((p) => [p.op, p.fillStyle, ...p.args])).toEqual([
      ["fillRect", "#000000", 141, 2 * (792 - 712), 346, 30],
      // The vertical run is boxed along its own direction.
      ["fillRect", "#000000", 2 * 280, 2 * (792 - 402), 50, 208],
    ]);
  });

  it("writes white boxes with grey labels in the label style", async () => {
    const log: Painted[] = [];
    const findings = [finding(layouts[0], 0, "jane@example.org", { replacement: "" })];
    const flat = make_flat_pages_function(fakePdf([{ runs: runs1 }, { runs: runs2 }]), layouts, findings, {
      createCanvas: () => fakeCanvas(log),
      readStyle: () => "text_replace",
    });
    await flat();
    expect(log.map((p) => [p.op, p.fillStyle, p.font, ...p.args])).toEqual([
      ["fillRect", "#ffffff", "", 141, 160, 346, 30],
      ["fillText", "#666666", `${14 * (4 / 3)}px Helvetica, Arial, sans-serif`, "[Email]", 142, 188, 346],
    ]);
  });

  it("paints and lists only the finding's own characters once the page's fonts are loaded", async () => {
    // A monospaced font: every character 0.5 em, so the e-mail starts 9 characters in.
    const text = "Write to jane@example.org now";
    const font = { widths: Object.fromEntries([...new Set(text)].map((c) => [c.charCodeAt(0), 500])), toUnicode: { _map: [] }, fontMatrix: [0.001, 0, 0, 0.001, 0, 0] };
    const store = { has: (id: string) => id === "m1", get: () => font };
    const runs = [{ str: text, x: 72, y: 700, w: text.length * 6, h: 12 }];
    const layout = pdf_page_layout(1, runs.map((r) => ({ ...item(r), fontName: "m1" })), viewport(PAGE_W, PAGE_H, 1.5));
    const pdf = fakePdf([{ runs }]);
    const real = pdf.getPage.bind(pdf);
    pdf.getPage = async (n: number) => ({ ...(await real(n)), commonObjs: store });
    const log: Painted[] = [];
    const findings = [finding(layout, 0, "jane@example.org")];
    await make_flat_pages_function(pdf, [layout], findings, { createCanvas: () => fakeCanvas(log), readStyle: () => "black_bar" })();
    // From 72 + 9 * 6 - 1.8 to 72 + 25 * 6 + 1.8 points, at 2 pixels a point, snapped outward.
    expect(log.map((p) => [p.op, ...p.args])).toEqual([["fillRect", Math.floor(2 * 124.2), 2 * (792 - 712), Math.ceil(2 * 223.8) - Math.floor(2 * 124.2), 30]]);
    const [rect] = make_rects_function([layout], findings, font_lookup(store))();
    expect([rect.x, rect.width]).toEqual([close(124.2), close(99.6)]);
  });

  it("covers whole every annotation holding a text approved on any page, drawn as the review draws them", async () => {
    const form: Run[] = [{ str: "Application form", x: 72, y: 700, w: 100, h: 12 }];
    const signed: Run[] = [{ str: "Signed by Marta Oliveira", x: 72, y: 700, w: 140, h: 12 }];
    const ls = [pageLayout(1, form), pageLayout(2, signed), pageLayout(3, form)];
    // The name is approved on page 2 only; page 1's fields and note hold it, and page 3's field, on a page turned by 90 degrees.
    const filled = (value: string, rect: number[]): AnnotationData => ({ subtype: "Widget", fieldType: "Tx", fieldValue: value, rect, hasAppearance: true });
    const pages = [
      {
        runs: form,
        annotations: [
          filled("Marta Oliveira", [100, 600, 300, 620]),
          filled("Lisbon", [100, 560, 300, 580]),
          { subtype: "Text", contentsObj: { str: "call Marta Oliveira on Monday" }, rect: [500, 700, 520, 720], hasAppearance: true },
          // A note the library draws nothing for is not covered: the page's own text beneath it stays.
          { subtype: "Text", contentsObj: { str: "call Marta Oliveira" }, rect: [72, 700, 94, 722], hasAppearance: false },
        ],
      },
      { runs: signed },
      { runs: form, rotation: 90, annotations: [filled("Dear Marta Oliveira", [100, 600, 300, 620])] },
    ];
    const findings = [finding(ls[1], 1, "Marta Oliveira", { replacement: "[NAME]", category: "PersonName" }), finding(ls[1], 1, "Signed", { status: "pending" })];
    const painted = async (style: "black_bar" | "text_replace") => {
      const log: Painted[] = [];
      const pdf = fakePdf(pages);
      await make_flat_pages_function(pdf, ls, findings, { createCanvas: () => fakeCanvas(log), readStyle: () => style })();
      // Every page drawn with the annotations in its pixels.
      expect(pdf.modes).toEqual([1, 1, 1]);
      // Pages are drawn side by side: their paint is compared in no order.
      return log.map((p) => [p.op, p.fillStyle, ...p.args]).sort();
    };
    expect(await painted("black_bar")).toEqual(
      [
        ["fillRect", "#000000", 200, 2 * (792 - 620), 400, 40],
        ["fillRect", "#000000", 1000, 2 * (792 - 720), 40, 40],
        // Page 2: the finding's own box.
        ["fillRect", "#000000", 141, 2 * (792 - 712), 286, 30],
        // Page 3, turned: user x becomes the canvas's y.
        ["fillRect", "#000000", 1200, 200, 40, 400],
      ].sort(),
    );
    expect(await painted("text_replace")).toEqual(
      expect.arrayContaining([
        ["fillRect", "#ffffff", 200, 344, 400, 40],
        ["fillText", "#666666", "[NAME]", 201, 382, 400],
      ]),
    );
  });

  it("fails the export when a page's annotations cannot be read", async () => {
    const ls = [pageLayout(1, runs1)];
    const flat = make_flat_pages_function(fakePdf([{ runs: runs1, annotations: new Error("bad annotation") }]), ls, [finding(ls[0], 0, "jane@example.org")], {
      createCanvas: () => fakeCanvas([]),
      readStyle: () => "black_bar",
    });
    await expect(flat()).rejects.toThrow("bad annotation");
  });

  it("reads the findings at each call", async () => {
    const log: Painted[] = [];
    let store = [finding(layouts[0], 0, "jane@example.org", { status: "pending" })];
    const flat = make_flat_pages_function(fakePdf([{ runs: runs1 }, { runs: runs2 }]), layouts, () => store, {
      createCanvas: () => fakeCanvas(log),
      readStyle: () => "black_bar",
    });
    store = [{ ...store[0], status: "approved" }];
    await flat();
    expect(log).toHaveLength(1);
  });

  it.each([
    {
      name: "an approved finding that cannot be placed",
      pdf: () => fakePdf([{ runs: runs1 }, { runs: runs2 }]),
      layouts,
      findings: [finding(layouts[1], 1, "Ana Lima")],
      canvas: "image/jpeg",
      key: "sidebar.exportErrorUnplaced",
    },
    {
      name: "layouts of fewer pages than the PDF has",
      pdf: () => fakePdf([{ runs: runs1 }, { runs: runs2 }]),
      layouts: layouts.slice(0, 1),
      findings: [finding(layouts[0], 0, "jane@example.org")],
      canvas: "image/jpeg",
      key: "sidebar.exportErrorPageCount",
    },
    {
      name: "an encoder that gives a PNG",
      pdf: () => fakePdf([{ runs: runs1 }, { runs: runs2 }]),
      layouts,
      findings: [finding(layouts[0], 0, "jane@example.org")],
      canvas: "image/png",
      key: "sidebar.exportErrorNotJpeg",
    },
  ])("refuses $name and returns no pages", async ({ pdf, layouts: ls, findings, canvas, key }) => {
    const flat = make_flat_pages_function(pdf(), ls, findings, { createCanvas: () => fakeCanvas([], canvas === "image/png" ? PNG_BYTES : JPEG_BYTES, canvas), readStyle: () => "black_bar" });
    await expect(flat()).rejects.toMatchObject({ name: "ExportRefusal", key });
  });

  it("fails as a whole when a page cannot be rendered, and keeps no canvas", async () => {
    const canvases: HTMLCanvasElement[] = [];
    const findings = [finding(layouts[0], 0, "jane@example.org")];
    const flat = make_flat_pages_function(fakePdf([{ runs: runs1 }, { runs: runs2, fails: true }]), layouts, findings, {
      createCanvas: () => {
        const c = fakeCanvas([]);
        canvases.push(c);
        return c;
      },
      readStyle: () => "black_bar",
    });
    await expect(flat()).rejects.toThrow("Rendering failed");
    expect(canvases.map((c) => [c.width, c.height])).toEqual([
      [0, 0],
      [0, 0],
    ]);
  });
});

describe("several pages at once", () => {
  const tick = () => new Promise((r) => setTimeout(r));

  it("keeps the items' order, with at most the limit running", async () => {
    let running = 0;
    let most = 0;
    const out = await in_order([5, 1, 4, 2, 3], 2, async (n) => {
      most = Math.max(most, ++running);
      await new Promise((r) => setTimeout(r, n));
      running--;
      return n * 10;
    });
    expect(out).toEqual([50, 10, 40, 20, 30]);
    expect(most).toBe(2);
  });

  it("starts nothing after a failure and throws it once the running items end", async () => {
    const started: number[] = [];
    const ended: number[] = [];
    const run = in_order([1, 2, 3, 4, 5], 2, async (n) => {
      started.push(n);
      await tick();
      if (n === 1) throw new Error("page 1 failed");
      await tick();
      ended.push(n);
      return n;
    });
    await expect(run).rejects.toThrow("page 1 failed");
    expect(started).toEqual([1, 2]);
    expect(ended).toEqual([2]);
  });

  it("draws the first pages here while the workers open, takes theirs after, draws what they leave here, each in its place", async () => {
    const count = 10;
    const runs = (n: number) => [{ str: `page ${n} jane@example.org`, x: 72, y: 700, w: 150, h: 12 }];
    const layouts = Array.from({ length: count }, (_, i) => pageLayout(i + 1, runs(i + 1)));
    const pdf = fakePdf(layouts.map((_, i) => ({ runs: runs(i + 1) })));
    const findings = layouts.map((l, i) => ({ ...finding(l, i, "jane@example.org"), id: `f${i}`, notes: "not for the workers" }));
    const jobs: WorkerJob[] = [];
    let closed = false;
    const written: string[] = [];
    const sent: number[] = [];
    const bytes = (n: number) => new Uint8Array([0xff, 0xd8, 0xff, n]);
    const workers: PageWorkers = {
      size: 2,
      opened: () => 2,
      opening: () => 0,
      // Open by the time this thread's lanes have drawn a page each; even pages come back late, the seventh is left here.
      run: async (take, done) => {
        const answers: Promise<void>[] = [];
        for (let job = take(); job; job = take()) {
          const j = job;
          jobs.push(j);
          answers.push(
            (async () => {
              if (j.pageNum % 2 === 0) await tick();
              done(j, j.pageNum === 7 ? null : { jpeg: bytes(j.pageNum).buffer as ArrayBuffer, width: 1, height: 1, pageWidth: 1, pageHeight: 1 });
            })(),
          );
        }
        await Promise.all(answers);
      },
      close: () => {
        closed = true;
      },
    };
    const flat = make_flat_pages_function(pdf, layouts, findings, {
      createCanvas: () => fakeCanvas([]),
      readStyle: () => "text_replace",
      writeAhead: (p) => written.push(p.jpegBase64),
      // The host keeps every page's bytes but the ninth's.
      openStage: async () => ({
        put: async (_item, index, b) => (index === 8 ? false : (sent.push(index), expect(b[3]).toBe(index < 4 || index === 6 ? 0xe0 : index + 1), true)),
        drop: () => {
          throw new Error("nothing to drop");
        },
      }),
      openPageWorkers: async () => workers,
    });
    const pages = await flat();
    // The first four were drawn here, one a lane, before the workers were there; the seventh was left here.
    expect(pdf.rendered.sort()).toEqual([1, 2, 3, 4, 7]);
    expect(jobs.map((j) => j.pageNum)).toEqual([5, 6, 7, 8, 9, 10]);
    expect(sent.sort((a, b) => a - b)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 9]);
    // Pages sent ahead travel without their bytes; the ninth in base64, written ahead.
    expect(pages.map((p) => p.jpegBase64)).toEqual(["", "", "", "", "", "", "", "", btoa(String.fromCharCode(...bytes(9))), ""]);
    expect(written).toEqual([btoa(String.fromCharCode(...bytes(9)))]);
    expect(pages[4]).toEqual({ jpegBase64: "", width: 1, height: 1, pageWidth: 1, pageHeight: 1 });
    expect(closed).toBe(true);
    // Each job names its page and carries that page's finding, without the store's other fields.
    const job6 = jobs.find((j) => j.pageNum === 6)!;
    // The approved texts of the whole document go with every page, for its annotations.
    expect(job6).toMatchObject({ style: "text_replace", layoutScale: 1.5, approved: [{ text: "jane@example.org", label: "[REDACTED EMAIL]" }] });
    expect(job6.placed.map((p) => p.finding)).toEqual([
      {
        status: "approved",
        page: 5,
        original_text: "jane@example.org",
        replacement: findings[5].replacement,
        category: findings[5].category,
        start_offset: findings[5].start_offset,
        end_offset: findings[5].end_offset,
      },
    ]);
    expect(job6.placed[0].pieces[0].span.text).toBe("page 6 jane@example.org");
  });

  it("drops what it sent ahead when the export fails, and draws here what no worker is left to take", async () => {
    const runs = (n: number) => [{ str: `page ${n}`, x: 72, y: 700, w: 40, h: 12 }];
    const layouts = Array.from({ length: 6 }, (_, i) => pageLayout(i + 1, runs(i + 1)));
    let dropped = 0;
    const stage = { put: async () => true, drop: () => void dropped++ };
    // Every worker fails to open once this thread has started: the rest is drawn here.
    const gone: PageWorkers = { size: 1, opened: () => 0, opening: () => 0, run: async () => {}, close: () => {} };
    const pdf = fakePdf(layouts.map((_, i) => ({ runs: runs(i + 1) })));
    const pages = await make_flat_pages_function(pdf, layouts, [], {
      createCanvas: () => fakeCanvas([]),
      readStyle: () => "black_bar",
      openStage: async () => stage,
      openPageWorkers: async () => gone,
    })();
    expect(pages).toHaveLength(6);
    expect(pdf.rendered.sort()).toEqual([1, 2, 3, 4, 5, 6]);
    expect(dropped).toBe(0);
    const broken = fakePdf([{ runs: runs(1) }, { runs: runs(2), fails: true }]);
    const flat = make_flat_pages_function(broken, layouts.slice(0, 2), [], {
      createCanvas: () => fakeCanvas([]),
      readStyle: () => "black_bar",
      openStage: async () => stage,
    });
    await expect(flat()).rejects.toThrow("Rendering failed");
    expect(dropped).toBe(1);
  });

  it("hands a canvas to the next page once its pixels are taken, releases them all at the end, the pages in order", async () => {
    const count = FLAT_PAGES_IN_FLIGHT + 2;
    const runs = (n: number) => [{ str: `page ${n}`, x: 72, y: 700, w: 40, h: 12 }];
    const layouts = Array.from({ length: count }, (_, i) => pageLayout(i + 1, runs(i + 1)));
    const pdf = fakePdf(layouts.map((_, i) => ({ runs: runs(i + 1) })));
    const canvases: HTMLCanvasElement[] = [];
    const finish: (() => void)[] = [];
    let taken = 0;
    let closed = false;
    const flat = make_flat_pages_function(pdf, layouts, [], {
      createCanvas: () => {
        const c = fakeCanvas([]);
        canvases.push(c);
        return c;
      },
      readStyle: () => "black_bar",
      openEncoder: async () => ({
        take: async () => {
          // Pages are taken in the order they were rendered.
          const n = pdf.rendered[taken++];
          return { done: new Promise<Uint8Array>((resolve) => finish.push(() => resolve(new Uint8Array([0xff, 0xd8, 0xff, n])))) };
        },
        close: () => {
          closed = true;
        },
      }),
    });
    const pages = flat();
    // The JPEGs of the pages in flight end last first, then those of the rest.
    while (finish.length < FLAT_PAGES_IN_FLIGHT) await tick();
    for (const f of [...finish].reverse()) f();
    while (finish.length < count) await tick();
    for (const f of finish.slice(FLAT_PAGES_IN_FLIGHT)) f();
    expect((await pages).map((p) => [p.jpegBase64, p.width, p.height])).toEqual(
      layouts.map((_, i) => [btoa(String.fromCharCode(0xff, 0xd8, 0xff, i + 1)), 1224, 1584]),
    );
    // The later pages were drawn on the first pages' canvases, all released now.
    expect(canvases.length).toBe(FLAT_PAGES_IN_FLIGHT);
    expect(canvases.map((c) => c.width)).toEqual(canvases.map(() => 0));
    expect(closed).toBe(true);
  });
});
