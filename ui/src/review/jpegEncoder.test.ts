import { afterEach, describe, expect, it, vi } from "vitest";
import { jpeg_blob_base64 } from "./exportRendering";
import { open_worker_encoder } from "./jpegEncoder";

// A worker stand-in: `answer` decides each reply (a blob, an error text, nothing).
type Answer = (job: { id: number; bitmap: { tag: number } }, worker: FakeWorker) => { blob?: Blob; error?: string } | null;

class FakeWorker {
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  jobs: number[] = [];
  terminated = false;
  constructor(private answer: Answer) {}
  postMessage(job: { id: number; bitmap: { tag: number } }) {
    this.jobs.push(job.bitmap.tag);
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
const canvas = (tag: number) => ({ width: 10, height: 10, tag }) as unknown as HTMLCanvasElement;
const PROBE = -1;

function stub_engine() {
  vi.stubGlobal("Worker", FakeWorker);
  vi.stubGlobal("createImageBitmap", async (src: { tag?: number }) => ({ tag: src.tag ?? PROBE }));
  vi.stubGlobal(
    "OffscreenCanvas",
    class {
      getContext() {
        return { fillRect() {} };
      }
    },
  );
}

async function open(answer: Answer, count = 2, probeMs = 50) {
  const workers: FakeWorker[] = [];
  const encoder = await open_worker_encoder({
    count,
    makeWorker: () => {
      const w = new FakeWorker(answer);
      workers.push(w);
      return w as unknown as Worker;
    },
    fromBlob: jpeg_blob_base64,
    probeMs,
  });
  return { encoder, workers };
}

const base64 = (tag: number) => btoa(String.fromCharCode(...JPEG, tag & 0xff));

afterEach(() => vi.unstubAllGlobals());

describe("the worker encoder", () => {
  it("spreads the pages over its workers and gives each page its own JPEG", async () => {
    stub_engine();
    const { encoder, workers } = await open((job) => ({ blob: jpeg(job.bitmap.tag) }));
    expect(encoder).not.toBeNull();
    const taken = [];
    for (const tag of [1, 2, 3, 4]) taken.push(await encoder!.take(canvas(tag)));
    expect(await Promise.all(taken.map((t) => t.done))).toEqual([1, 2, 3, 4].map(base64));
    expect(workers.map((w) => w.jobs.filter((t) => t !== PROBE).length)).toEqual([2, 2]);
    encoder!.close();
    expect(workers.every((w) => w.terminated)).toBe(true);
  });

  it("refuses what is not a JPEG", async () => {
    stub_engine();
    const { encoder } = await open((job) =>
      job.bitmap.tag === PROBE ? { blob: jpeg(0) } : { blob: new Blob([new Uint8Array([0x89, 0x50])], { type: "image/png" }) },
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
    const { encoder, workers } = await open(answer);
    expect(encoder).toBeNull();
    expect(workers.every((w) => w.terminated)).toBe(true);
  });

  it("fails the pages of a worker that stops and sends it no more", async () => {
    stub_engine();
    const { encoder, workers } = await open((job) => (job.bitmap.tag === 1 ? null : { blob: jpeg(job.bitmap.tag) }));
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
