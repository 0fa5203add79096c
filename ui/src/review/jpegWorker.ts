// Encodes export page images as JPEG off the page's thread: takes a bitmap,
// answers with its JPEG at quality 0.92 as a blob (or an error text).

interface Job {
  id: number;
  bitmap: ImageBitmap;
}

interface Scope {
  onmessage: ((e: MessageEvent<Job>) => void) | null;
  postMessage(message: unknown): void;
}

const scope = self as unknown as Scope;
let canvas: OffscreenCanvas | null = null;

async function encode(bitmap: ImageBitmap): Promise<Blob> {
  if (!canvas || canvas.width !== bitmap.width || canvas.height !== bitmap.height) {
    canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  }
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("No 2D context in the encoder");
  ctx.drawImage(bitmap, 0, 0);
  bitmap.close();
  return canvas.convertToBlob({ type: "image/jpeg", quality: 0.92 });
}

scope.onmessage = (e) => {
  const { id, bitmap } = e.data;
  encode(bitmap).then(
    (blob) => scope.postMessage({ id, blob }),
    (err: unknown) => scope.postMessage({ id, error: String(err instanceof Error ? err.message : err) }),
  );
};
