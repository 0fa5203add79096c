// Encodes export page images as JPEG off the page's thread: takes a page's
// RGBA pixels, answers with its JPEG at quality 0.92 as a blob (or an error
// text). Pages are encoded one after another: the canvas is drawn anew only
// once the previous page's blob is made, so no page is encoded from pixels
// that the next one has already replaced.
import type { EncodeJob } from "./jpegEncoder";

interface Scope {
  onmessage: ((e: MessageEvent<EncodeJob>) => void) | null;
  postMessage(message: unknown): void;
}

const scope = self as unknown as Scope;
let canvas: OffscreenCanvas | null = null;
let queue: Promise<void> = Promise.resolve();

async function encode({ width, height, pixels }: EncodeJob): Promise<Blob> {
  if (!canvas || canvas.width !== width || canvas.height !== height) canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("No 2D context in the encoder");
  ctx.putImageData(new ImageData(new Uint8ClampedArray(pixels), width, height), 0, 0);
  return canvas.convertToBlob({ type: "image/jpeg", quality: 0.92 });
}

scope.onmessage = (e) => {
  const job = e.data;
  queue = queue.then(() =>
    encode(job).then(
      (blob) => scope.postMessage({ id: job.id, blob }),
      (err: unknown) => scope.postMessage({ id: job.id, error: String(err instanceof Error ? err.message : err) }),
    ),
  );
};
