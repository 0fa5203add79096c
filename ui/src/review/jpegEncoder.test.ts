import { afterEach, describe, expect, it, vi } from "vitest";
import { jpeg_blob_bytes } from "./exportRendering";
import { open_worker_encoder, type EncodeJob, type PageCanvas } from "./jpegEncoder";

// A job's tag is the first byte of its pixels; the probe's pixels are white.
type Job = EncodeJob & { tag: number };
const PROBE = 255;

// A worker stand-in: `answer` decides each reply (a blob, an error text, nothing).
type Answer = (job: Job, worker: FakeWorker) => { blob?: Blob; error?: string } | null;

class FakeWorker {
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  jobs: number[] = [];
  received: Uint8ClampedArray[] = [];
  terminated = false;
  constructor(private answer: Answer) {}
  postMessage(message: EncodeJob, transfer: Transferable[]) {
    // The pixels are moved, never shared: a bitmap or a buffer, in the transfer list.
    expect(transfer).toEqual([message.bitmap ?? message.pixels]);
    const pixels = message.bitmap ? (message.bitmap as unknown as FakeBitmap).pixels : new Uint8ClampedArray(message.pixels!);
    const job = { ...message, tag: pixels[0] };
    this.jobs.push(job.tag);
    this.received.push(pixels);
    const reply = this.answer(job, this);
    if (reply) setTimeout(() => this.onmessage?.({ data: { id: job.id, ...reply } } as MessageEvent));
  }
  fail() {
    this.onerror?.({ preventDefault: () => {} } as ErrorEvent);
  }
  terminate() {
    this.terminated = true;
  }
}

const JPEG = [0xff, 0xd8, 0xff, 0xe0];
const jpeg = (tag: number) => new Blob([new Uint8Array([...JPEG, tag])], { type: "image/jpeg" });
// A 10 x 10 canvas filled with its tag; getImageData gives a copy, as engines do.
function canvas(tag: number) {
  const pixels = new Uint8ClampedArray(10 * 10 * 4).fill(tag);
  const ctx = { getImageData: (_x: number, _y: number, w: number, h: number) => ({ data: pixels.slice(0, w * h * 4) }) };
  return Object.assign({ width: 10, height: 10, getContext: () => ctx }, { pixels }) as unknown as HTMLCanvasElement & { pixels: Uint8ClampedArray };
}

interface FakeBitmap {
  pixels: Uint8ClampedArray;
}
// An OffscreenCanvas filled with its tag: `transferToImageBitmap` hands its
// pixels over and leaves it blank, as engines do. It is never read back.
function offscreen(tag: number) {
  const c = {
    width: 10,
    height: 10,
    pixels: new Uint8ClampedArray(10 * 10 * 4).fill(tag),
    getContext: () => {
      throw new Error("an OffscreenCanvas page is not read back");
    },
    transferToImageBitmap: (): FakeBitmap => {
      const bitmap = { pixels: c.pixels };
      c.pixels = new Uint8ClampedArray(10 * 10 * 4);
      return bitmap;
    },
  };
  return c as unknown as OffscreenCanvas & { pixels: Uint8ClampedArray };
}

function stub_engine() {
  vi.stubGlobal("Worker", FakeWorker);
  vi.stubGlobal("OffscreenCanvas", class {});
}

// A busy machine may take a while over the probe; only a worker that never answers waits it out.
async function open(answer: Answer, count = 2, probeMs = 5000) {
  const workers: FakeWorker[] = [];
  const encoder = await open_worker_encoder({
    count,
    makeWorker: () => {
      const w = new FakeWorker(answer);
      workers.push(w);
      return w as unknown as Worker;
    },
    fromBlob: jpeg_blob_bytes,
    probeMs,
  });
  return { encoder, workers };
}

const base64 = (tag: number) => new Uint8Array([...JPEG, tag & 0xff]);

afterEach(() => vi.unstubAllGlobals());

describe("the worker encoder", () => {
  it("spreads the pages over its workers and gives each page its own JPEG", async () => {
    stub_engine();
    const { encoder, workers } = await open((job) => ({ blob: jpeg(job.tag) }));
    expect(encoder).not.toBeNull();
    const taken = [];
    for (const tag of [1, 2, 3, 4]) taken.push(await encoder!.take(canvas(tag)));
    expect(await Promise.all(taken.map((t) => t.done))).toEqual([1, 2, 3, 4].map(base64));
    expect(workers.map((w) => w.jobs.filter((t) => t !== PROBE).length)).toEqual([2, 2]);
    encoder!.close();
    expect(workers.every((w) => w.terminated)).toBe(true);
  });

  it.each<[string, (tag: number) => PageCanvas & { pixels: Uint8ClampedArray }]>([
    ["a canvas element, read when it is taken", canvas],
    ["an OffscreenCanvas, its bitmap moved out", offscreen],
  ])("sends each page's own pixels from %s: a canvas drawn or released afterwards changes nothing", async (_name, make) => {
    stub_engine();
    // The worker answers late, as it does while the next pages render.
    const { encoder, workers } = await open((job) => (job.tag === PROBE ? { blob: jpeg(0) } : null));
    const pages = [1, 2, 3].map(make);
    for (const page of pages) {
      await encoder!.take(page);
      page.pixels.fill(9);
    }
    const got = workers.flatMap((w) => w.received.filter((px) => px[0] !== PROBE));
    expect(got.map((px) => [px.length, new Set(px).size, px[0]]).sort()).toEqual([
      [400, 1, 1],
      [400, 1, 2],
      [400, 1, 3],
    ]);
    encoder!.close();
  });

  it("refuses what is not a JPEG", async () => {
    stub_engine();
    const { encoder } = await open((job) =>
      job.tag === PROBE ? { blob: jpeg(0) } : { blob: new Blob([new Uint8Array([0x89, 0x50])], { type: "image/png" }) },
    );
    const { done } = await encoder!.take(canvas(1));
    await expect(done).rejects.toMatchObject({ name: "ExportRefusal", key: "sidebar.exportErrorNotJpeg" });
  });

  it.each([
    ["no OffscreenCanvas in the engine", "no-offscreen", () => ({ blob: jpeg(0) })],
    ["a worker that never answers", "", () => null],
    ["a worker that cannot encode", "", () => ({ error: "convertToBlob is not a function" })],
    ["a worker that stops", "", (_job: unknown, w: FakeWorker) => (setTimeout(() => w.fail()), null)],
  ] as [string, string, Answer][])("gives no encoder for %s, and ends its workers", async (_name, engine, answer) => {
    stub_engine();
    if (engine === "no-offscreen") vi.stubGlobal("OffscreenCanvas", undefined);
    const { encoder, workers } = await open(answer, 2, 50);
    expect(encoder).toBeNull();
    expect(workers.every((w) => w.terminated)).toBe(true);
  });

  it("fails the pages of a worker that stops and sends it no more", async () => {
    stub_engine();
    const { encoder, workers } = await open((job) => (job.tag === 1 ? null : { blob: jpeg(job.tag) }));
    const first = await encoder!.take(canvas(1));
    workers.find((w) => w.jobs.includes(1))!.fail();
    await expect(first.done).rejects.toThrow("The page image encoder stopped");
    const later = await Promise.all([2, 3].map((tag) => encoder!.take(canvas(tag))));
    expect(await Promise.all(later.map((t) => t.done))).toEqual([2, 3].map(base64));
    expect(workers.find((w) => w.jobs.includes(1))!.jobs).not.toContain(2);
    workers.forEach((w) => w.fail());
    await expect(encoder!.take(canvas(4))).rejects.toThrow("The page image encoder stopped");
  });
});
