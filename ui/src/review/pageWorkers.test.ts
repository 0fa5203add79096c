import { afterEach, describe, expect, it, vi } from "vitest";
import { ExportRefusal } from "./exportRefusal";
import { open_page_workers, page_worker_count, PAGE_WORKER_BYTES, PAGES_PER_OPENING } from "./pageWorkers";
import type { PageReply, PageWorkerRequest, WorkerPage } from "./pageWorkerProtocol";

afterEach(() => vi.unstubAllGlobals());

const tick = () => new Promise((r) => setTimeout(r));

// A worker the test answers by hand: `got` holds what it was sent.
class FakeWorker {
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: { preventDefault?: () => void }) => void) | null = null;
  got: PageWorkerRequest[] = [];
  terminated = false;
  constructor(public opens: boolean | "silent" = true) {}
  postMessage(m: PageWorkerRequest) {
    this.got.push(m);
    if (m.kind === "open" && this.opens !== "silent") {
      queueMicrotask(() => this.reply(this.opens ? { tarnel: true, id: m.id, opened: true } : { tarnel: true, id: m.id, error: "no" }));
    }
  }
  terminate() {
    this.terminated = true;
  }
  reply(r: PageReply | object) {
    this.onmessage?.({ data: r });
  }
  pages() {
    return this.got.filter((m) => m.kind === "page") as Extract<PageWorkerRequest, { kind: "page" }>[];
  }
}

function open(workers: FakeWorker[], openMs?: number) {
  vi.stubGlobal("OffscreenCanvas", class {});
  vi.stubGlobal("Worker", FakeWorker);
  let i = 0;
  return open_page_workers({ count: workers.length, makeWorker: () => workers[i++] as unknown as Worker, data: new Uint8Array([1, 2, 3]), openMs });
}

const image = (n: number) => ({ jpeg: new Uint8Array([0xff, 0xd8, 0xff, n]).buffer, width: 2, height: 2, pageWidth: 1, pageHeight: 1 });
const job = (pageNum: number) => ({ pageNum, placed: [], style: "black_bar" as const, layoutScale: 1.5 });
const tag = (page: WorkerPage | ExportRefusal | null) => (page instanceof ExportRefusal ? page.key : page ? new Uint8Array(page.jpeg)[3] : null);

// A line of pages for a run, and what came back for each.
function line(pageNums: number[]) {
  const jobs = pageNums.map(job);
  const got = new Map<number, WorkerPage | ExportRefusal | null>();
  let ended = false;
  return {
    take: () => jobs.shift() ?? null,
    done: (j: ReturnType<typeof job>, page: WorkerPage | ExportRefusal | null) => got.set(j.pageNum, page),
    got,
    left: () => jobs.map((j) => j.pageNum),
    end: (p: Promise<void>) => p.then(() => (ended = true)),
    ended: () => ended,
  };
}

describe("the page workers", () => {
  it("give every page back as its own job's answer, however the workers' answers interleave", async () => {
    const ws = [new FakeWorker(), new FakeWorker()];
    const pool = open(ws)!;
    expect(pool.size).toBe(2);
    // Each worker got its own copy of the document's bytes.
    const copies = ws.map((w) => (w.got[0] as { data: ArrayBuffer }).data);
    expect(copies[0]).not.toBe(copies[1]);
    expect(copies.map((b) => [...new Uint8Array(b)])).toEqual([[1, 2, 3], [1, 2, 3]]);
    await tick();
    expect(pool.opened()).toBe(2);

    const pages = line([1, 2, 3, 4, 5]);
    const running = pages.end(pool.run(pages.take, pages.done));
    // Pages are spread over the workers, two at a time in each; the fifth waits for room.
    expect(ws.map((w) => w.pages().map((p) => p.pageNum))).toEqual([[1, 2], [3, 4]]);
    ws[1].reply({ tarnel: true, id: ws[1].pages()[0].id, image: image(3) });
    await tick();
    expect(ws.map((w) => w.pages().map((p) => p.pageNum))).toEqual([[1, 2], [3, 4, 5]]);
    // Answers come last first, with a stray untagged message between them.
    for (const w of [...ws].reverse()) {
      for (const p of [...w.pages()].reverse().filter((p) => p.pageNum !== 3)) {
        expect(pages.ended()).toBe(false);
        w.reply({ sourceName: "worker", action: "ready" });
        w.reply({ tarnel: true, id: p.id, image: image(p.pageNum) });
      }
    }
    await running;
    expect([1, 2, 3, 4, 5].map((n) => tag(pages.got.get(n)!))).toEqual([1, 2, 3, 4, 5]);
    pool.close();
    expect(ws.every((w) => w.terminated)).toBe(true);
  });

  it("leave a page to the caller when its worker cannot draw it, stops, or was closed; a refusal fails it", async () => {
    const ws = [new FakeWorker(), new FakeWorker()];
    const pool = open(ws)!;
    await tick();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const pages = line([1, 2, 3, 4, 5]);
    const running = pool.run(pages.take, pages.done);
    // Answers page n from the worker that was given it.
    const holder = (n: number) => ws.find((w) => w.pages().some((p) => p.pageNum === n))!;
    const answer = (n: number, r: object) => holder(n).reply({ tarnel: true, id: holder(n).pages().find((p) => p.pageNum === n)!.id, ...r });
    answer(1, { fallback: "filter" });
    answer(2, { error: "drawing failed" });
    await tick();
    answer(3, { error: "no JPEG", refusal: { key: "sidebar.exportErrorNotJpeg", params: {} } });
    await tick();
    // A worker that stops gives up its pages, and takes no more.
    const stopped = holder(4);
    stopped.onerror!({});
    await tick();
    expect(holder(5)).not.toBe(stopped);
    pool.close();
    await running;
    expect([1, 2, 3, 4, 5].map((n) => tag(pages.got.get(n)!))).toEqual([null, null, "sidebar.exportErrorNotJpeg", null, null]);
    // A closed pool takes no more pages.
    const later = line([6]);
    await pool.run(later.take, later.done);
    expect(later.left()).toEqual([6]);
    warn.mockRestore();
  });

  it("open at once and take pages only once open; a silent one is given up, a late one takes its share", async () => {
    const ws = [new FakeWorker(false), new FakeWorker("silent"), new FakeWorker("silent")];
    const pool = open(ws, 50)!;
    // Nothing is open yet: the caller's pages stay in its line, for its own thread.
    const pages = line([1, 2, 3, 4]);
    const running = pages.end(pool.run(pages.take, pages.done));
    await tick();
    expect(ws[0].terminated).toBe(true);
    expect([pool.opened(), pool.opening()]).toEqual([0, 2]);
    expect(pages.left()).toEqual([1, 2, 3, 4]);
    pages.take(); // the caller's own thread takes page 1
    // The third opens: pages go to it alone, two at a time.
    ws[2].reply({ tarnel: true, id: ws[2].got[0].id, opened: true });
    await tick();
    expect(ws.map((w) => w.pages().map((p) => p.pageNum))).toEqual([[], [], [2, 3]]);
    // The second never answers and is given up; the third takes the rest.
    await new Promise((r) => setTimeout(r, 80));
    expect(ws[1].terminated).toBe(true);
    for (const p of ws[2].pages()) ws[2].reply({ tarnel: true, id: p.id, image: image(p.pageNum) });
    await tick();
    const last = ws[2].pages().at(-1)!;
    expect(last.pageNum).toBe(4);
    expect(pages.ended()).toBe(false);
    ws[2].reply({ tarnel: true, id: last.id, image: image(4) });
    await running;
    expect([2, 3, 4].map((n) => tag(pages.got.get(n)!))).toEqual([2, 3, 4]);
    pool.close();

    // A run ends once no worker is left, its pages still in the caller's line.
    const none = open([new FakeWorker(false), new FakeWorker(false)])!;
    const unopened = line([1, 2]);
    await tick();
    await none.run(unopened.take, unopened.done);
    expect(unopened.left()).toEqual([1, 2]);
    vi.stubGlobal("OffscreenCanvas", undefined);
    expect(open_page_workers({ count: 2, makeWorker: () => new FakeWorker() as unknown as Worker, data: new Uint8Array(1) })).toBeNull();
  });

  it("are as many as the cores allow, fewer for a large document or a short one, none for a huge one", () => {
    const MB = 1024 * 1024;
    const cases: [cores: number, bytes: number, pages: number, want: number][] = [
      [8, 1 * MB, 300, 6],
      [4, 1 * MB, 300, 3],
      [1, 1 * MB, 300, 1],
      [8, 1 * MB, PAGES_PER_OPENING - 1, 0],
      [8, 1 * MB, 2 * PAGES_PER_OPENING, 2],
      [8, 100 * MB, 300, 2],
      [8, PAGE_WORKER_BYTES + 1, 300, 0],
    ];
    for (const [cores, bytes, pages, want] of cases) expect(page_worker_count(cores, bytes, pages), `${cores} ${bytes} ${pages}`).toBe(want);
  });
});
