import { afterEach, describe, expect, it, vi } from "vitest";
import { ExportRefusal } from "./exportRefusal";
import { open_page_workers, page_worker_count, PAGE_WORKER_BYTES } from "./pageWorkers";
import type { PageReply, PageWorkerRequest } from "./pageWorkerProtocol";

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

const image = (n: number) => ({ jpegBase64: `/9j/page${n}`, width: 2, height: 2, pageWidth: 1, pageHeight: 1 });
const job = (pageNum: number) => ({ pageNum, placed: [], style: "black_bar" as const, layoutScale: 1.5 });

describe("the page workers", () => {
  it("give every page back as its own job's answer, however the workers' answers interleave", async () => {
    const ws = [new FakeWorker(), new FakeWorker()];
    const pool = (await open(ws))!;
    expect(pool.size).toBe(2);
    // Each worker got its own copy of the document's bytes.
    const copies = ws.map((w) => (w.got[0] as { data: ArrayBuffer }).data);
    expect(copies[0]).not.toBe(copies[1]);
    expect(copies.map((b) => [...new Uint8Array(b)])).toEqual([[1, 2, 3], [1, 2, 3]]);

    const pages = [1, 2, 3, 4, 5].map((n) => pool.render(job(n)));
    // Pages are spread over the workers, two at a time in each; the fifth waits for room.
    expect(ws.map((w) => w.pages().map((p) => p.pageNum))).toEqual([[1, 2], [3, 4]]);
    ws[1].reply({ tarnel: true, id: ws[1].pages()[0].id, image: image(3) });
    await tick();
    expect(ws.map((w) => w.pages().map((p) => p.pageNum))).toEqual([[1, 2], [3, 4, 5]]);
    // Answers come last first, with a stray untagged message between them.
    for (const w of [...ws].reverse()) {
      for (const p of [...w.pages()].reverse().filter((p) => p.pageNum !== 3)) {
        w.reply({ sourceName: "worker", action: "ready" });
        w.reply({ tarnel: true, id: p.id, image: image(p.pageNum) });
      }
    }
    expect((await Promise.all(pages)).map((p) => p?.image.jpegBase64)).toEqual(["/9j/page1", "/9j/page2", "/9j/page3", "/9j/page4", "/9j/page5"]);
    pool.close();
    expect(ws.every((w) => w.terminated)).toBe(true);
  });

  it("leave a page to the caller when its worker cannot draw it, stops, or was closed; a refusal fails it", async () => {
    const ws = [new FakeWorker(), new FakeWorker()];
    const pool = (await open(ws))!;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    // Answers page n from the worker that was given it.
    const holder = (n: number) => ws.find((w) => w.pages().some((p) => p.pageNum === n))!;
    const answer = (n: number, r: object) => holder(n).reply({ tarnel: true, id: holder(n).pages().find((p) => p.pageNum === n)!.id, ...r });
    const [a, b] = [pool.render(job(1)), pool.render(job(2))];
    answer(1, { fallback: "filter" });
    answer(2, { error: "drawing failed" });
    expect(await a).toBeNull();
    expect(await b).toBeNull();

    const c = pool.render(job(3));
    answer(3, { error: "no JPEG", refusal: { key: "sidebar.exportErrorNotJpeg", params: {} } });
    await expect(c).rejects.toBeInstanceOf(ExportRefusal);

    // A worker that stops gives up its pages, and takes no more.
    const d = pool.render(job(4));
    const stopped = holder(4);
    stopped.onerror!({});
    expect(await d).toBeNull();
    const e = pool.render(job(5));
    expect(holder(5)).not.toBe(stopped);
    pool.close();
    expect(await e).toBeNull();
    expect(await pool.render(job(6))).toBeNull();
    warn.mockRestore();
  });

  it("answer once a worker has opened the document; the others take pages once they have, or never", async () => {
    const ws = [new FakeWorker(false), new FakeWorker("silent"), new FakeWorker("silent")];
    const opening = open(ws, 50);
    await tick();
    // The third opens: pages go to it alone, two at a time.
    ws[2].reply({ tarnel: true, id: ws[2].got[0].id, opened: true });
    const pool = (await opening)!;
    expect(ws[0].terminated).toBe(true);
    const pages = [1, 2, 3].map((n) => pool.render(job(n)));
    expect(ws.map((w) => w.pages().map((p) => p.pageNum))).toEqual([[], [], [1, 2]]);
    // The second never answers and is given up; the third takes the rest.
    await new Promise((r) => setTimeout(r, 80));
    expect(ws[1].terminated).toBe(true);
    for (const p of ws[2].pages()) ws[2].reply({ tarnel: true, id: p.id, image: image(p.pageNum) });
    await tick();
    const last = ws[2].pages().at(-1)!;
    expect(last.pageNum).toBe(3);
    ws[2].reply({ tarnel: true, id: last.id, image: image(3) });
    expect((await Promise.all(pages)).map((p) => p?.image.jpegBase64)).toEqual(["/9j/page1", "/9j/page2", "/9j/page3"]);
    pool.close();

    // A worker that opens later takes its share of the pages that wait.
    const late = [new FakeWorker(), new FakeWorker("silent")];
    const pool2 = (await open(late))!;
    const more = [1, 2, 3, 4].map((n) => pool2.render(job(n)));
    expect(late.map((w) => w.pages().map((p) => p.pageNum))).toEqual([[1, 2], []]);
    late[1].reply({ tarnel: true, id: late[1].got[0].id, opened: true });
    await tick();
    expect(late.map((w) => w.pages().map((p) => p.pageNum))).toEqual([[1, 2], [3, 4]]);
    pool2.close();
    expect(await Promise.all(more)).toEqual([null, null, null, null]);

    expect(await open([new FakeWorker(false), new FakeWorker(false)])).toBeNull();
    vi.stubGlobal("OffscreenCanvas", undefined);
    expect(await open_page_workers({ count: 2, makeWorker: () => new FakeWorker() as unknown as Worker, data: new Uint8Array(1) })).toBeNull();
    await tick();
  });

  it("are as many as the cores allow, fewer for a large document or a short one, none for a huge one", () => {
    const MB = 1024 * 1024;
    const cases: [cores: number, bytes: number, pages: number, want: number][] = [
      [8, 1 * MB, 300, 6],
      [4, 1 * MB, 300, 3],
      [1, 1 * MB, 300, 1],
      [8, 1 * MB, 2, 2],
      [8, 100 * MB, 300, 2],
      [8, PAGE_WORKER_BYTES + 1, 300, 0],
    ];
    for (const [cores, bytes, pages, want] of cases) expect(page_worker_count(cores, bytes, pages), `${cores} ${bytes} ${pages}`).toBe(want);
  });
});
