import { afterEach, expect, it, vi } from "vitest";
import type { EncodeJob } from "./jpegEncoder";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

// An engine whose JPEG encoder reads the canvas only when it finishes, after
// `finish` is called: a page drawn into the same canvas before then would be
// encoded in place of the one asked for. One encode fails on the way.
it("encodes every page from its own pixels, however late the engine reads them", async () => {
  const finishers: ((fail?: boolean) => void)[] = [];
  const canvases: LateCanvas[] = [];
  class LateCanvas {
    shown = -1;
    constructor(
      public width: number,
      public height: number,
    ) {
      canvases.push(this);
    }
    getContext() {
      return {
        putImageData: (image: { data: Uint8ClampedArray }) => {
          this.shown = image.data[0];
        },
        fillRect: () => {
          this.shown = 255;
        },
        drawImage: (bitmap: { tag: number }) => {
          this.shown = bitmap.tag;
        },
      };
    }
    convertToBlob() {
      return new Promise<{ shown: number }>((resolve, reject) =>
        finishers.push((fail) => (fail ? reject(new Error("encoder failed")) : resolve({ shown: this.shown }))),
      );
    }
  }
  const replies: { id: number; blob?: { shown: number }; error?: string }[] = [];
  const scope = { onmessage: null as ((e: { data: EncodeJob }) => void) | null, postMessage: (m: (typeof replies)[number]) => replies.push(m) };
  vi.stubGlobal("self", scope);
  vi.stubGlobal("OffscreenCanvas", LateCanvas);
  vi.stubGlobal("ImageData", class {
    constructor(public data: Uint8ClampedArray) {}
  });
  await import("./jpegWorker");

  const job = (id: number, tag: number, width = 2): EncodeJob => ({ id, width, height: 2, pixels: new Uint8ClampedArray(width * 8).fill(tag).buffer });
  // All jobs arrive at once, the third of another size.
  scope.onmessage!({ data: job(1, 10) });
  scope.onmessage!({ data: job(2, 20) });
  scope.onmessage!({ data: job(3, 30, 4) });
  scope.onmessage!({ data: job(4, 40, 4) });
  // A page moved over as a bitmap, closed once drawn.
  const bitmap = { tag: 50, closed: false, close: () => (bitmap.closed = true) };
  scope.onmessage!({ data: { id: 5, width: 4, height: 2, bitmap: bitmap as unknown as ImageBitmap } });
  const settle = () => new Promise((r) => setTimeout(r));
  for (let k = 0; k < 5; k++) {
    await settle();
    // The next page is drawn only once the one before is encoded.
    expect(finishers).toHaveLength(k + 1);
    finishers[k](k === 1);
  }
  await settle();
  replies.sort((a, b) => a.id - b.id);
  expect(replies.map((r) => [r.id, r.blob?.shown ?? r.error])).toEqual([
    [1, 10],
    [2, "encoder failed"],
    [3, 30],
    [4, 40],
    [5, 50],
  ]);
  expect(bitmap.closed).toBe(true);
  // One canvas a size, not one a page.
  expect(canvases.map((c) => c.width)).toEqual([2, 4]);
});
