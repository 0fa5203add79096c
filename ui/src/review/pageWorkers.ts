// The export's page workers: a few workers that each open their own copy of
// the document and draw, paint and encode whole pages, so that pages are
// rendered side by side rather than one after another on the page's thread.
//
// The workers take pages from the caller's line as each one opens and has
// room, so the page's own thread can draw the first pages while they open.
// A page comes back from the worker it was sent to, by its job's number, so
// every answer is the answer of the page its job named. A worker that cannot
// open the document takes no pages; a page a worker cannot do (it fails,
// stops, or needs what workers lack) is answered null, and the caller draws
// it on the page's own thread. Only a refusal (the encoder gave no JPEG)
// fails the page.
import { ExportRefusal } from "./exportRefusal";
import type { PageJob, PageReply, PageWorkerRequest, WorkerPage } from "./pageWorkerProtocol";

/** A page for a worker: its job, without the number the pool gives it. */
export type WorkerJob = Omit<PageJob, "kind" | "id">;

export interface PageWorkers {
  /** The workers that opened the document or are still opening it. */
  size: number;
  /** The workers open now. */
  opened(): number;
  /** The workers still opening. */
  opening(): number;
  /**
   * Draws pages in the workers: each worker, once open, takes jobs from
   * `take` while it has room, until `take` gives none. `done` gets each job's
   * page, or null when it must be drawn on the page (or an ExportRefusal).
   * Resolves once `take` has given none and every job taken is answered, or
   * once no worker is left.
   */
  run<J extends WorkerJob>(take: () => J | null, done: (job: J, page: WorkerPage | ExportRefusal | null) => void): Promise<void>;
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

/**
 * Pages the page's own thread draws in about the time a worker takes to
 * open (it loads the PDF library and parses the document first): a worker
 * pays for itself only beyond that many pages of its own.
 */
export const PAGES_PER_OPENING = 12;

/** How many workers to open for a document of `bytes` bytes and `pages` pages, given `cores`. */
export function page_worker_count(cores: number, bytes: number, pages: number): number {
  const byCores = Math.min(6, Math.max(1, Math.floor(cores) - 1));
  const byMemory = Math.floor(PAGE_WORKER_BYTES / Math.max(1, bytes));
  const byPages = Math.floor(pages / PAGES_PER_OPENING);
  return Math.max(0, Math.min(byCores, byMemory, byPages));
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

/** Workers that start opening the document now, or null when none can be made. */
export function open_page_workers(opts: PageWorkersOptions): PageWorkers | null {
  if (opts.count < 1 || typeof Worker !== "function" || typeof OffscreenCanvas !== "function") return null;
  const lanes: Lane[] = [];
  let nextId = 1;
  let closed = false;
  // The run under way: whom to ask for pages and tell of their answers.
  let current: { take: () => WorkerJob | null; done: (job: WorkerJob, page: WorkerPage | ExportRefusal | null) => void; end: () => void } | null = null;
  let exhausted = false;
  // Pages of the run given to workers and not yet answered.
  let inflight = 0;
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
  const answer = (job: WorkerJob, reply: PageReply | null): WorkerPage | ExportRefusal | null => {
    if (!reply) return null;
    if (reply.refusal) return new ExportRefusal(reply.refusal.key, reply.error ?? "", reply.refusal.params);
    if (reply.image && reply.image.jpeg) return reply.image;
    if (reply.error) console.warn(`[Tarnel] A page worker could not draw page ${job.pageNum}: ${reply.error}`);
    return null;
  };
  // Hands pages to the open workers with room; the run ends once no page is left or no worker.
  const pump = () => {
    const run = current;
    if (!run) return;
    for (const lane of lanes) {
      while (!exhausted && lane.open && !lane.dead && lane.pending.size < PAGES_PER_WORKER) {
        const job = run.take();
        if (!job) {
          exhausted = true;
          break;
        }
        inflight++;
        void send(lane, { kind: "page", ...job }).then((reply) => {
          inflight--;
          run.done(job, answer(job, reply));
          pump();
        });
      }
    }
    if (inflight === 0 && (exhausted || lanes.every((l) => l.dead))) {
      current = null;
      run.end();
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
      pump();
    });
  });
  const run = <J extends WorkerJob>(take: () => J | null, done: (job: J, page: WorkerPage | ExportRefusal | null) => void) =>
    new Promise<void>((end) => {
      if (closed || current || lanes.every((l) => l.dead)) return end();
      exhausted = false;
      current = { take, done: done as (job: WorkerJob, page: WorkerPage | ExportRefusal | null) => void, end };
      pump();
    });
  return {
    size: lanes.filter((l) => !l.dead).length,
    opened: () => lanes.filter((l) => l.open && !l.dead).length,
    opening: () => lanes.filter((l) => !l.open && !l.dead).length,
    run,
    close,
  };
}
