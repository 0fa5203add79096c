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
  /** The workers that opened the document or are still opening it. */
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
  /** It has opened the document and takes pages. */
  open: boolean;
  dead: boolean;
}

/** Pages in one worker at once: one drawn while the one before it is encoded. */
export const PAGES_PER_WORKER = 2;

/**
 * Workers that open the document, or null when none could. It answers once
 * the first worker has opened it; pages wait in line for a worker with room,
 * and the workers still opening take their share once they have.
 */
export async function open_page_workers(opts: PageWorkersOptions): Promise<PageWorkers | null> {
  if (opts.count < 1 || typeof Worker !== "function" || typeof OffscreenCanvas !== "function") return null;
  const lanes: Lane[] = [];
  const waiting: { job: Omit<PageJob, "kind" | "id">; settle: (reply: PageReply | null) => void }[] = [];
  let nextId = 1;
  let closed = false;
  let first: (opened: boolean) => void = () => {};
  const firstOpen = new Promise<boolean>((resolve) => (first = resolve));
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
  // Hands waiting pages to the open workers with room; with no worker left, they go back to the caller.
  const pump = () => {
    for (const lane of lanes) {
      while (lane.open && !lane.dead && lane.pending.size < PAGES_PER_WORKER && waiting.length) {
        const { job, settle } = waiting.shift()!;
        void send(lane, { kind: "page", ...job }).then((reply) => {
          settle(reply);
          pump();
        });
      }
    }
    if (lanes.every((l) => l.dead)) {
      for (const w of waiting.splice(0)) w.settle(null);
      first(false);
    }
  };
  function stop(lane: Lane) {
    if (lane.dead) return;
    lane.dead = true;
    lane.worker.terminate();
    for (const settle of lane.pending.values()) settle(null);
    lane.pending.clear();
    pump();
  }
  const close = () => {
    closed = true;
    for (const lane of lanes) stop(lane);
    for (const w of waiting.splice(0)) w.settle(null);
  };
  try {
    for (let i = 0; i < opts.count; i++) {
      const lane: Lane = { worker: opts.makeWorker(), pending: new Map(), open: false, dead: false };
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
  lanes.forEach((lane, i) => {
    const copy = i === lanes.length - 1 ? opts.data : opts.data.slice();
    const buffer = copy.byteOffset === 0 && copy.byteLength === copy.buffer.byteLength ? copy.buffer : copy.slice().buffer;
    const timer = setTimeout(() => stop(lane), opts.openMs ?? 20000);
    void send(lane, { kind: "open", data: buffer as ArrayBuffer }, [buffer]).then((reply) => {
      clearTimeout(timer);
      if (!reply?.opened) return stop(lane);
      lane.open = true;
      first(true);
      pump();
    });
  });
  if (!(await firstOpen)) {
    close();
    return null;
  }
  const render = async (job: Omit<PageJob, "kind" | "id">): Promise<{ image: PageImageData; json?: Blob } | null> => {
    if (closed) return null;
    const reply = await new Promise<PageReply | null>((settle) => {
      waiting.push({ job, settle });
      pump();
    });
    if (!reply) return null;
    if (reply.refusal) throw new ExportRefusal(reply.refusal.key, reply.error ?? "", reply.refusal.params);
    if (reply.image && reply.image.jpegBase64) return reply.json ? { image: reply.image, json: reply.json } : { image: reply.image };
    if (reply.error) console.warn(`[Tarnel] A page worker could not draw page ${job.pageNum}: ${reply.error}`);
    return null;
  };
  return { size: lanes.filter((l) => !l.dead).length, render, close };
}
