// Encodes export page images as JPEG off the page's thread: takes a page's
// bitmap or RGBA pixels, answers with its JPEG at quality 0.92 as a blob (or an error
// text). Pages are encoded one after another into one canvas, each from the
// start only once the previous page's JPEG is out: an engine may read a canvas
// for its JPEG after the call has returned, so pages encoded side by side in
// one canvas could give each other's pixels. A new canvas for every page
// would cost as much as the encoding itself.
import type { EncodeJob } from "./jpegEncoder";

interface Scope {
  onmessage: ((e: MessageEvent<EncodeJob>) => void) | null;
  postMessage(message: unknown): void;
}

const scope = self as unknown as Scope;

let canvas: OffscreenCanvas | null = null;

async function encode({ width, height, bitmap, pixels }: EncodeJob): Promise<Blob> {
  if (!canvas || canvas.width !== width || canvas.height !== height) canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("No 2D context in the encoder");
  if (bitmap) {
    // Drawn over white, as JPEG has no transparency.
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, width, height);
    ctx.drawImage(bitmap, 0, 0);
    bitmap.close();
  } else if (pixels) {
    ctx.putImageData(new ImageData(new Uint8ClampedArray(pixels), width, height), 0, 0);
  } else {
    throw new Error("No page pixels to encode");
  }
  return canvas.convertToBlob({ type: "image/jpeg", quality: 0.92 });
}

// Every job waits for the one before it, whatever became of that one.
let previous: Promise<unknown> = Promise.resolve();

scope.onmessage = (e) => {
  const { id } = e.data;
  const job = previous.then(() => encode(e.data));
  previous = job.catch(() => {});
  job.then(
    (blob) => scope.postMessage({ id, blob }),
    (err: unknown) => scope.postMessage({ id, error: String(err instanceof Error ? err.message : err) }),
  );
};
