import { afterEach, expect, it, vi } from "vitest";
import type { EncodeJob } from "./jpegEncoder";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

// An engine whose JPEG encoder reads the canvas only when it finishes, after
// `finish` is called: a page drawn into the same canvas before then would be
// encoded in place of the one asked for.
it("encodes every page from its own pixels, however late the engine reads them", async () => {
  const finishers: (() => void)[] = [];
  class LateCanvas {
    shown = -1;
    constructor(
      public width: number,
      public height: number,
    ) {}
    getContext() {
      return {
        putImageData: (image: { data: Uint8ClampedArray }) => {
          this.shown = image.data[0];
        },
      };
    }
    convertToBlob() {
      return new Promise<{ shown: number }>((resolve) => finishers.push(() => resolve({ shown: this.shown })));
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

  const job = (id: number, tag: number): EncodeJob => ({ id, width: 2, height: 2, pixels: new Uint8ClampedArray(16).fill(tag).buffer });
  scope.onmessage!({ data: job(1, 10) });
  scope.onmessage!({ data: job(2, 20) });
  scope.onmessage!({ data: job(3, 30) });
  const settle = () => new Promise((r) => setTimeout(r));
  await settle();
  expect(finishers).toHaveLength(3);
  for (const k of [2, 0, 1]) finishers[k]();
  await settle();
  replies.sort((a, b) => a.id - b.id);
  expect(replies.map((r) => [r.id, r.blob?.shown])).toEqual([
    [1, 10],
    [2, 20],
    [3, 30],
  ]);
});
