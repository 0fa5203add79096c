// Encodes export page images as JPEG off the page's thread: takes a page's
// RGBA pixels, answers with its JPEG at quality 0.92 as a blob (or an error
// text). Every page gets a canvas of its own: an engine may read a canvas for
// its JPEG after the call has returned, so a canvas shared with the next page
// could give that page's pixels.
import type { EncodeJob } from "./jpegEncoder";

interface Scope {
  onmessage: ((e: MessageEvent<EncodeJob>) => void) | null;
  postMessage(message: unknown): void;
}

const scope = self as unknown as Scope;

async function encode({ width, height, pixels }: EncodeJob): Promise<Blob> {
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("No 2D context in the encoder");
  ctx.putImageData(new ImageData(new Uint8ClampedArray(pixels), width, height), 0, 0);
  return canvas.convertToBlob({ type: "image/jpeg", quality: 0.92 });
}

scope.onmessage = (e) => {
  const { id } = e.data;
  encode(e.data).then(
    (blob) => scope.postMessage({ id, blob }),
    (err: unknown) => scope.postMessage({ id, error: String(err instanceof Error ? err.message : err) }),
  );
};
