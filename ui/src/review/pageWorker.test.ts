import { afterEach, expect, it, vi } from "vitest";
import type { PageReply, PageWorkerRequest } from "./pageWorkerProtocol";

const { getDocument } = vi.hoisted(() => ({ getDocument: vi.fn() }));
vi.mock("pdfjs-dist", () => ({ getDocument }));

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
  getDocument.mockReset();
});

const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r));
};

// An engine whose JPEG encoder reads the canvas only when the test finishes
// it: a page drawn into a canvas still being encoded would show in another
// page's JPEG. Page 3 asks for a luminosity filter while it draws, page 4
// fails, page 5's encoder gives a PNG, page 6's text is not the one its
// findings were placed on.
it("draws every page from its own page, encodes it while the next is drawn, and leaves what it cannot draw to the page", async () => {
  const canvases: FakeCanvas[] = [];
  class FakeCanvas {
    shown = 0;
    fills = 0;
    constructor(
      public width: number,
      public height: number,
    ) {
      canvases.push(this);
    }
    getContext() {
      return { fillStyle: "", font: "", fillRect: () => this.fills++, fillText: () => {} };
    }
    convertToBlob() {
      const type = this.shown === 5 ? "image/png" : "image/jpeg";
      return new Promise<Blob>((resolve) => encodes.push(() => resolve(new Blob([new Uint8Array([0xff, 0xd8, 0xff, this.shown])], { type }))));
    }
  }
  let params: Record<string, unknown> = {};
  const encodes: (() => void)[] = [];
  const started: number[] = [];
  const asked: string[] = [];
  const read: number[] = [];
  getDocument.mockImplementation((p: Record<string, unknown>) => {
    params = p;
    const filters = new (p.FilterFactory as new () => { addLuminosityFilter(): string })();
    return {
      promise: Promise.resolve({
        getPage: async (n: number) => ({
          getViewport: ({ scale }: { scale: number }) => ({
            width: 10 * scale,
            height: 20 * scale,
            convertToViewportPoint: (x: number, y: number) => [x * scale, (20 - y) * scale],
          }),
          render: ({ canvas }: { canvas: FakeCanvas }) => {
            started.push(n);
            if (n === 4) return { promise: Promise.reject(new Error("page 4 is broken")) };
            if (n === 3) filters.addLuminosityFilter();
            canvas.shown = n;
            return { promise: Promise.resolve() };
          },
          // The worker's copy names the fonts its own way; page 6's text is not what the job was placed on.
          getTextContent: async () => (read.push(n), {
            items: [
              { str: "", transform: [1, 0, 0, 1, 0, 0], fontName: "g_d0_f9" },
              { str: n === 6 ? "jake" : "jane", transform: [2, 0, 0, 2, 1, 10], fontName: "g_d0_f7" },
            ],
          }),
          commonObjs: { has: (id: string) => (asked.push(id), false), get: () => undefined },
          cleanup: () => {},
        }),
      }),
    };
  });
  const replies: PageReply[] = [];
  const moved: unknown[] = [];
  const scope = {
    onmessage: null as ((e: { data: PageWorkerRequest }) => void) | null,
    postMessage: (m: PageReply, transfer: Transferable[] = []) => (replies.push(m), moved.push(...transfer)),
    fonts: {},
  };
  vi.stubGlobal("self", scope);
  vi.stubGlobal("OffscreenCanvas", FakeCanvas);
  vi.stubGlobal("pdfjsWorker", { WorkerMessageHandler: {} });
  await import("./pageWorker");

  scope.onmessage!({ data: { kind: "open", id: 1, data: new Uint8Array([37, 80, 68, 70]).buffer } });
  await settle();
  expect(replies).toEqual([{ tarnel: true, id: 1, opened: true }]);
  expect([...(params.data as Uint8Array)]).toEqual([37, 80, 68, 70]);
  // Fonts go to the worker's own font set.
  expect(params).toMatchObject({ disableFontFace: false, isEvalSupported: false, useWorkerFetch: true });
  expect((params.ownerDocument as { fonts: unknown }).fonts).toBe(scope.fonts);

  // Two findings in one span, in the page thread's font "g_d0_f1" (page 6: "g_d0_f2").
  const placed = (fontName: string) => {
    const span = { text: "jane", x: 0, y: 0, width: 5, height: 2, pdfX: 1, pdfY: 10, pdfWidth: 5, pdfHeight: 2, transform: [2, 0, 0, 2, 1, 10], fontName };
    const finding = { status: "approved", page: 0, original_text: "ja", replacement: "", category: "Name", start_offset: 0, end_offset: 2 };
    return [
      { finding, spans: [span], pieces: [{ span, spanIndex: 0, from: 0, to: 2 }] },
      { finding: { ...finding, original_text: "ne", start_offset: 2, end_offset: 4 }, spans: [span], pieces: [{ span, spanIndex: 0, from: 2, to: 4 }] },
    ];
  };
  // Page 7 is in the font page 1 made known.
  const fontOf: Record<number, string> = { 1: "g_d0_f1", 6: "g_d0_f2", 7: "g_d0_f1" };
  const page = (id: number, pageNum: number): PageWorkerRequest =>
    ({ kind: "page", id, pageNum, placed: fontOf[pageNum] ? placed(fontOf[pageNum]) : [], style: "black_bar", layoutScale: 1.5 }) as PageWorkerRequest;
  for (const [id, n] of [[2, 1], [3, 2], [4, 3], [5, 4], [6, 5], [7, 6], [8, 7]]) scope.onmessage!({ data: page(id, n) });
  await settle();
  // Pages 1 and 2 are drawn, one in each canvas; page 3 waits for the first canvas.
  expect(started).toEqual([1, 2]);
  encodes[1]();
  await settle();
  expect(started).toEqual([1, 2]);
  encodes[0]();
  await settle();
  expect(started).toEqual([1, 2, 3, 4, 5]);
  encodes[2]();
  await settle();
  expect(started).toEqual([1, 2, 3, 4, 5, 7]);
  encodes[3]();
  await settle();
  const size = { width: 20, height: 40, pageWidth: 10, pageHeight: 20 };
  const pages = replies.slice(1).sort((a, b) => a.id - b.id);
  // Each JPEG is moved to the page, not copied.
  const jpegs = pages.filter((r) => r.image).map((r) => r.image!.jpeg);
  expect(moved).toEqual(jpegs);
  expect(jpegs.map((b) => [...new Uint8Array(b)])).toEqual([1, 2, 7].map((n) => [0xff, 0xd8, 0xff, n]));
  const refusal = { key: "sidebar.exportErrorNotJpeg", params: {} };
  expect(pages.map((r) => (r.image ? { ...r, image: { ...r.image, jpeg: "bytes" } } : r))).toEqual([
    { tarnel: true, id: 2, image: { jpeg: "bytes", ...size } },
    { tarnel: true, id: 3, image: { jpeg: "bytes", ...size } },
    { tarnel: true, id: 4, fallback: "filter" },
    { tarnel: true, id: 5, error: "page 4 is broken" },
    { tarnel: true, id: 6, error: expect.stringContaining("image/png"), refusal },
    { tarnel: true, id: 7, fallback: "text" },
    { tarnel: true, id: 8, image: { jpeg: "bytes", ...size } },
  ]);
  expect(encodes.length).toBe(4);
  // The boxes of page 1 were measured with the worker's own font of that item;
  // only the pages with findings in a font not known yet had their text read.
  expect(asked).toEqual(["g_d0_f7", "g_d0_f7", "g_d0_f7", "g_d0_f7"]);
  expect(read).toEqual([1, 6]);
  // Two canvases in turn; the boxes of pages 1 and 7 were painted.
  expect(canvases.length).toBe(2);
  expect(canvases[0].fills + canvases[1].fills).toBe(4);

});

it("draws glyphs as paths where the worker has no font set", async () => {
  let params: Record<string, unknown> = {};
  getDocument.mockImplementation((p: Record<string, unknown>) => {
    params = p;
    return { promise: Promise.resolve({}) };
  });
  const replies: PageReply[] = [];
  const scope = { onmessage: null as ((e: { data: PageWorkerRequest }) => void) | null, postMessage: (m: PageReply) => replies.push(m) };
  vi.stubGlobal("self", scope);
  vi.stubGlobal("OffscreenCanvas", class {});
  vi.stubGlobal("pdfjsWorker", { WorkerMessageHandler: {} });
  await import("./pageWorker");
  scope.onmessage!({ data: { kind: "open", id: 1, data: new ArrayBuffer(4) } });
  await settle();
  expect(replies).toEqual([{ tarnel: true, id: 1, opened: true }]);
  expect(params).toMatchObject({ disableFontFace: true, ownerDocument: undefined });
});

it("covers the page's annotations that hold an approved text, with the annotations drawn in", async () => {
  const fills: number[][] = [];
  const modes: unknown[] = [];
  class FakeCanvas {
    constructor(
      public width: number,
      public height: number,
    ) {}
    getContext() {
      return { fillStyle: "", font: "", fillRect: (...box: number[]) => fills.push(box), fillText: () => {} };
    }
    convertToBlob() {
      return Promise.resolve(new Blob([new Uint8Array([0xff, 0xd8, 0xff, 0])], { type: "image/jpeg" }));
    }
  }
  getDocument.mockImplementation(() => ({
    promise: Promise.resolve({
      getPage: async () => ({
        getViewport: ({ scale }: { scale: number }) => ({
          width: 100 * scale,
          height: 100 * scale,
          convertToViewportPoint: (x: number, y: number) => [x * scale, (100 - y) * scale],
        }),
        render: ({ annotationMode }: { annotationMode?: number }) => (modes.push(annotationMode), { promise: Promise.resolve() }),
        getTextContent: async () => ({ items: [] }),
        getAnnotations: async () => [
          { subtype: "Widget", fieldType: "Tx", fieldValue: "Marta Oliveira", rect: [10, 20, 60, 30], hasAppearance: true },
          { subtype: "Widget", fieldType: "Tx", fieldValue: "Lisbon", rect: [10, 40, 60, 50], hasAppearance: true },
        ],
        cleanup: () => {},
      }),
    }),
  }));
  const replies: PageReply[] = [];
  const scope = { onmessage: null as ((e: { data: PageWorkerRequest }) => void) | null, postMessage: (m: PageReply) => replies.push(m), fonts: {} };
  vi.stubGlobal("self", scope);
  vi.stubGlobal("OffscreenCanvas", FakeCanvas);
  vi.stubGlobal("pdfjsWorker", { WorkerMessageHandler: {} });
  await import("./pageWorker");
  scope.onmessage!({ data: { kind: "open", id: 1, data: new ArrayBuffer(4) } });
  const job = { kind: "page" as const, pageNum: 1, placed: [], style: "black_bar" as const, layoutScale: 1.5 };
  scope.onmessage!({ data: { ...job, id: 2, approved: [{ text: "Marta Oliveira", label: "[NAME]" }] } });
  scope.onmessage!({ data: { ...job, id: 3 } });
  await settle();
  expect(replies.map((r) => [r.id, !!r.image])).toEqual([
    [1, false],
    [2, true],
    [3, true],
  ]);
  // Only the field holding the approved name, whole; the page without approved texts is left as drawn.
  expect(fills).toEqual([[20, 140, 100, 20]]);
  expect(modes).toEqual([1, 1]);
});
