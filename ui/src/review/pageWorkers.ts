// The export's page workers: a few workers that each open their own copy of
// the document and draw, paint and encode whole pages, so that pages are
// rendered side by side rather than one after another on the page's thread.
//
// A page comes back from the worker it was sent to, by its job's number, so
// page i of the export is always the page the job named. A worker that
// cannot open the document takes no pages; a page a worker cannot do (it
// fails, stops, or needs what workers lack) resolves null, and the caller
// draws it on the page's own thread. Only a refusal (the encoder gave no
// JPEG) fails the page.
import type { PageImageData } from "../client/commands";
import { ExportRefusal } from "./exportRefusal";
import type { PageJob, PageReply, PageWorkerRequest } from "./pageWorkerProtocol";

export interface PageWorkers {
  /** The workers that opened the document. */
  size: number;
  /** The page drawn and encoded in a worker (with its JSON when asked for), or null when it must be drawn here. */
  render(job: Omit<PageJob, "kind" | "id">): Promise<{ image: PageImageData; json?: Blob } | null>;
  close(): void;
}

export interface PageWorkersOptions {
  count: number;
  makeWorker: () => Worker;
  /** The document's bytes; each worker gets a copy. */
  data: Uint8Array;
  /** How long a worker may take to open the document before it counts as unable. */
  openMs?: number;
}

/** The most bytes of document copies the workers may hold together. */
export const PAGE_WORKER_BYTES = 256 * 1024 * 1024;

/** How many workers to open for a document of `bytes` bytes and `pages` pages, given `cores`. */
export function page_worker_count(cores: number, bytes: number, pages: number): number {
  const byCores = Math.min(6, Math.max(1, Math.floor(cores) - 1));
  const byMemory = Math.floor(PAGE_WORKER_BYTES / Math.max(1, bytes));
  return Math.max(0, Math.min(byCores, byMemory, pages));
}

type Unnumbered = Omit<PageWorkerRequest & { kind: "open" }, "id"> | Omit<PageJob, "id">;

interface Lane {
  worker: Worker;
  pending: Map<number, (reply: PageReply | null) => void>;
  dead: boolean;
}

/** Workers that have opened the document, or null when none could. */
export async function open_page_workers(opts: PageWorkersOptions): Promise<PageWorkers | null> {
  if (opts.count < 1 || typeof Worker !== "function" || typeof OffscreenCanvas !== "function") return null;
  const lanes: Lane[] = [];
  let nextId = 1;
  let closed = false;
  const stop = (lane: Lane) => {
    lane.dead = true;
    for (const settle of lane.pending.values()) settle(null);
    lane.pending.clear();
  };
  const close = () => {
    closed = true;
    for (const lane of lanes) {
      lane.worker.terminate();
      stop(lane);
    }
  };
  const send = (lane: Lane, request: Unnumbered, transfer: Transferable[] = []) => {
    const id = nextId++;
    const reply = new Promise<PageReply | null>((settle) => lane.pending.set(id, settle));
    try {
      lane.worker.postMessage({ ...request, id } as PageWorkerRequest, transfer);
    } catch {
      stop(lane);
    }
    return reply;
  };
  try {
    for (let i = 0; i < opts.count; i++) {
      const lane: Lane = { worker: opts.makeWorker(), pending: new Map(), dead: false };
      lane.worker.onmessage = (e: MessageEvent<PageReply>) => {
        const r = e.data;
        if (!r || r.tarnel !== true) return;
        const settle = lane.pending.get(r.id);
        if (!settle) return;
        lane.pending.delete(r.id);
        settle(r);
      };
      // A worker that failed once gets no further pages.
      lane.worker.onerror = (e) => {
        e.preventDefault?.();
        stop(lane);
      };
      lanes.push(lane);
    }
  } catch {
    close();
    return null;
  }
  // Every worker opens its copy of the document; one that cannot, or does not in time, takes no pages.
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<null>((resolve) => {
    timer = setTimeout(() => resolve(null), opts.openMs ?? 20000);
  });
  await Promise.all(
    lanes.map(async (lane, i) => {
      const copy = i === lanes.length - 1 ? opts.data : opts.data.slice();
      const buffer = copy.byteOffset === 0 && copy.byteLength === copy.buffer.byteLength ? copy.buffer : copy.slice().buffer;
      const reply = await Promise.race([send(lane, { kind: "open", data: buffer as ArrayBuffer }, [buffer]), late]);
      if (!reply?.opened) {
        lane.worker.terminate();
        stop(lane);
      }
    }),
  );
  clearTimeout(timer);
  if (lanes.every((l) => l.dead)) {
    close();
    return null;
  }
  const render = async (job: Omit<PageJob, "kind" | "id">): Promise<{ image: PageImageData; json?: Blob } | null> => {
    if (closed) return null;
    const live = lanes.filter((l) => !l.dead);
    if (live.length === 0) return null;
    const lane = live.reduce((a, b) => (b.pending.size < a.pending.size ? b : a));
    const reply = await send(lane, { kind: "page", ...job });
    if (!reply) return null;
    if (reply.refusal) throw new ExportRefusal(reply.refusal.key, reply.error ?? "", reply.refusal.params);
    if (reply.image && reply.image.jpegBase64) return reply.json ? { image: reply.image, json: reply.json } : { image: reply.image };
    if (reply.error) console.warn(`[Tarnel] A page worker could not draw page ${job.pageNum}: ${reply.error}`);
    return null;
  };
  return { size: lanes.filter((l) => !l.dead).length, render, close };
}
