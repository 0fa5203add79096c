// The lifetime of PDF handles. A handle holds the parsed document in the PDF
// worker. It is destroyed once no viewer shows it, it is not the one behind
// the last handed-up export functions (the shell keeps those after the viewer
// goes) and no export call that uses it is running.

export interface Destroyable {
  destroy(): Promise<void> | void;
}

interface Holds {
  views: number;
  calls: number;
}

const holds = new Map<Destroyable, Holds>();
let handedUp: Destroyable | null = null;

function sweep(): void {
  for (const [doc, h] of holds) {
    if (h.views > 0 || h.calls > 0 || doc === handedUp) continue;
    holds.delete(doc);
    void Promise.resolve()
      .then(() => doc.destroy())
      .catch(() => {});
  }
}

function hold(doc: Destroyable): Holds {
  let h = holds.get(doc);
  if (!h) holds.set(doc, (h = { views: 0, calls: 0 }));
  return h;
}

/** A viewer shows `doc`; the returned function ends that. */
export function hold_for_view(doc: Destroyable): () => void {
  hold(doc).views++;
  let done = false;
  return () => {
    if (done) return;
    done = true;
    hold(doc).views--;
    sweep();
  };
}

/** The export functions just handed up work on `doc` (or on no PDF). */
export function handed_up(doc: Destroyable | null): void {
  if (doc) hold(doc);
  handedUp = doc;
  sweep();
}

/** Runs an export call on `doc`, keeping the handle alive until it ends. */
export async function while_in_use<T>(doc: Destroyable, run: () => Promise<T>): Promise<T> {
  hold(doc).calls++;
  try {
    return await run();
  } finally {
    hold(doc).calls--;
    sweep();
  }
}

/** Handles not yet destroyed (for tests and the benchmark). */
export function live_pdf_handles(): number {
  return holds.size;
}
