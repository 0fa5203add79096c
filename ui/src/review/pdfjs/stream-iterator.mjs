// Async iteration of ReadableStream, which some engines (WebKitGTK) lack while
// the PDF library reads text content with `for await` over a stream. Loaded in
// the page and, before the library, in the PDF worker. Plain JavaScript so that
// the worker can load this very file unchanged.

async function* iterate(stream, preventCancel) {
  const reader = stream.getReader();
  let finished = false;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) {
        finished = true;
        return;
      }
      yield value;
    }
  } finally {
    // Leaving the loop early cancels the stream, as the standard iterator does.
    if (!finished && !preventCancel) await reader.cancel().catch(() => {});
    reader.releaseLock();
  }
}

export function install_stream_iterator() {
  const RS = globalThis.ReadableStream;
  if (typeof RS !== "function" || typeof RS.prototype[Symbol.asyncIterator] === "function") return false;
  const values = function values(options) {
    return iterate(this, Boolean(options && options.preventCancel));
  };
  Object.defineProperty(RS.prototype, "values", { value: values, writable: true, configurable: true });
  Object.defineProperty(RS.prototype, Symbol.asyncIterator, { value: values, writable: true, configurable: true });
  return true;
}

install_stream_iterator();
