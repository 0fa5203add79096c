// JPEG encoders for the export's page images. The page's own canvas encoder
// runs on this thread, between the renderings of the next pages; the worker
// encoder hands each page's pixels to a few workers, so encoding runs beside
// rendering. An engine where the workers cannot encode (no OffscreenCanvas,
// no answer) gets no worker encoder, and the export uses the page's own.
//
// The pixels go to a worker moved, never shared. A page drawn in an
// OffscreenCanvas goes as the bitmap `transferToImageBitmap` takes out of it:
// the canvas is left a new, blank bitmap, so nothing drawn later can reach the
// page's pixels, and nothing is copied. A canvas element's pixels go as a copy
// read out of it (its ImageData, whose buffer is moved). An ImageBitmap made
// from a canvas element is no such copy in WebKitGTK: sent to a worker while
// other pages render, it showed another page's pixels there, and pages of the
// export repeated.

/** A canvas the export draws a page in. */
export type PageCanvas = HTMLCanvasElement | OffscreenCanvas;

export interface JpegEncoder {
  /**
   * Takes the canvas's pixels now (the canvas may be reused or released as
   * soon as this resolves); `done` gives the JPEG's bytes.
   */
  take(canvas: PageCanvas): Promise<{ done: Promise<Uint8Array> }>;
  close(): void;
}

/** The page's own encoder: `encode` reads the canvas to the end before `take` resolves. */
export function canvas_encoder(encode: (canvas: PageCanvas) => Promise<Uint8Array>): JpegEncoder {
  return {
    take: async (canvas) => ({ done: Promise.resolve(await encode(canvas)) }),
    close: () => {},
  };
}

/** A page's pixels on their way to a worker, `width` x `height`: its bitmap, or its RGBA rows. */
export interface EncodeJob {
  id: number;
  width: number;
  height: number;
  bitmap?: ImageBitmap;
  pixels?: ArrayBuffer;
}

interface Reply {
  id: number;
  blob?: Blob;
  error?: string;
}

interface Pending {
  resolve: (jpeg: Uint8Array) => void;
  reject: (err: unknown) => void;
}

export interface WorkerEncoderOptions {
  count: number;
  makeWorker: () => Worker;
  /** The bytes of an encoder's blob; rejects when it is no JPEG. */
  fromBlob: (blob: Blob) => Promise<Uint8Array>;
  /** How long the first, tiny image may take before the workers count as unable. */
  probeMs?: number;
}

/** A worker encoder that has encoded a first tiny image, or null when it cannot. */
export async function open_worker_encoder(opts: WorkerEncoderOptions): Promise<JpegEncoder | null> {
  if (typeof Worker !== "function" || typeof OffscreenCanvas !== "function") {
    return null;
  }
  const lanes: { worker: Worker; pending: Map<number, Pending>; dead: boolean }[] = [];
  let nextId = 1;
  let closed = false;
  const close = () => {
    closed = true;
    for (const lane of lanes) {
      lane.worker.terminate();
      for (const p of lane.pending.values()) p.reject(new Error("The page image encoder was closed"));
      lane.pending.clear();
    }
  };
  try {
    for (let i = 0; i < opts.count; i++) {
      const lane = { worker: opts.makeWorker(), pending: new Map<number, Pending>(), dead: false };
      lane.worker.onmessage = (e: MessageEvent<Reply>) => {
        const r = e.data;
        const p = lane.pending.get(r.id);
        if (!p) return;
        lane.pending.delete(r.id);
        if (r.blob) opts.fromBlob(r.blob).then(p.resolve, p.reject);
        else p.reject(new Error(r.error ?? "The page image could not be encoded"));
      };
      // A worker that failed once gets no further pages.
      lane.worker.onerror = (e) => {
        e.preventDefault?.();
        lane.dead = true;
        for (const p of lane.pending.values()) p.reject(new Error("The page image encoder stopped"));
        lane.pending.clear();
      };
      lanes.push(lane);
    }
  } catch {
    close();
    return null;
  }
  const send = (lane: (typeof lanes)[number], job: Omit<EncodeJob, "id">, transfer: Transferable[]) => {
    const id = nextId++;
    const done = new Promise<Uint8Array>((resolve, reject) => lane.pending.set(id, { resolve, reject }));
    done.catch(() => {});
    lane.worker.postMessage({ id, ...job } satisfies EncodeJob, transfer);
    return done;
  };
  const take = async (canvas: PageCanvas) => {
    if (closed) throw new Error("The page image encoder was closed");
    const live = lanes.filter((l) => !l.dead);
    if (live.length === 0) throw new Error("The page image encoder stopped");
    const { width, height } = canvas;
    const lane = live.reduce((a, b) => (b.pending.size < a.pending.size ? b : a));
    if ("transferToImageBitmap" in canvas) {
      const bitmap = canvas.transferToImageBitmap();
      return { done: send(lane, { width, height, bitmap }, [bitmap]) };
    }
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("No 2D canvas context for the export");
    const pixels = ctx.getImageData(0, 0, width, height).data.buffer as ArrayBuffer;
    return { done: send(lane, { width, height, pixels }, [pixels]) };
  };
  // Every worker encodes a tiny image first: a worker that cannot, or does
  // not answer in time, leaves the export to the page's own encoder.
  try {
    const answers = Promise.all(
      lanes.map(async (lane) => {
        if (lane.dead) throw new Error("The page image encoder stopped");
        const pixels = new Uint8ClampedArray(2 * 2 * 4).fill(255).buffer;
        return send(lane, { width: 2, height: 2, pixels }, [pixels]);
      }),
    );
    answers.catch(() => {});
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error("no answer")), opts.probeMs ?? 5000);
    });
    try {
      await Promise.race([answers, late]);
    } finally {
      clearTimeout(timer);
    }
  } catch {
    close();
    return null;
  }
  return { take, close };
}
