import { install_stream_iterator } from "./stream-iterator.mjs";

describe("stream iteration", () => {
  const saved = Object.getOwnPropertyDescriptor(ReadableStream.prototype, Symbol.asyncIterator);
  const savedValues = Object.getOwnPropertyDescriptor(ReadableStream.prototype, "values");
  beforeEach(() => {
    delete (ReadableStream.prototype as unknown as Record<symbol, unknown>)[Symbol.asyncIterator];
    delete (ReadableStream.prototype as unknown as Record<string, unknown>).values;
  });
  afterAll(() => {
    if (saved) Object.defineProperty(ReadableStream.prototype, Symbol.asyncIterator, saved);
    if (savedValues) Object.defineProperty(ReadableStream.prototype, "values", savedValues);
  });

  const source = (chunks: string[], onCancel: () => void) =>
    new ReadableStream<string>({
      pull(c) {
        const next = chunks.shift();
        if (next === undefined) c.close();
        else c.enqueue(next);
      },
      cancel: onCancel,
    });

  it("reads every chunk with for await, and cancels on an early exit", async () => {
    expect(install_stream_iterator()).toBe(true);
    expect(install_stream_iterator()).toBe(false);
    let cancelled = 0;
    const all: string[] = [];
    for await (const chunk of source(["a", "b", "c"], () => void cancelled++) as unknown as AsyncIterable<string>) all.push(chunk);
    expect([all, cancelled]).toEqual([["a", "b", "c"], 0]);

    const stream = source(["a", "b", "c"], () => void cancelled++);
    for await (const chunk of stream as unknown as AsyncIterable<string>) if (chunk === "a") break;
    expect(cancelled).toBe(1);
    expect(stream.locked).toBe(false);
  });
});
