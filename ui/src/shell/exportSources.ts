// The two export functions the document viewer hands up, each held with
// the id of the document whose viewer made it. The sidebar's export asks
// for the current document's: a function made for another document is
// never used. The flat pages wait a while for the current viewer to hand
// its function up, then refuse.
import type { PageImageData, RedactionRect } from "../client/commands";

export type RectsFn = () => RedactionRect[];
export type FlatPagesFn = () => Promise<PageImageData[]>;

export class ExportNotReadyError extends Error {
  constructor() {
    super("The pages of this document are not ready for export yet. Wait until they are shown, then export again.");
    this.name = "ExportNotReadyError";
  }
}

export interface ExportSources {
  setRects(documentId: string, fn: RectsFn): void;
  setFlatPages(documentId: string, fn: FlatPagesFn): void;
  // The current document's rectangles; an empty list until its viewer has
  // handed its function up.
  rectsFor(documentId: string | null): RedactionRect[];
  flatPagesFor(documentId: string | null): Promise<PageImageData[]>;
}

export function createExportSources(waitMs = 60_000): ExportSources {
  let rects: { documentId: string; fn: RectsFn } | null = null;
  let flat: { documentId: string; fn: FlatPagesFn } | null = null;
  let waiters: { documentId: string; resolve: (fn: FlatPagesFn) => void }[] = [];
  return {
    setRects(documentId, fn) {
      rects = { documentId, fn };
    },
    setFlatPages(documentId, fn) {
      flat = { documentId, fn };
      const ready = waiters.filter((w) => w.documentId === documentId);
      waiters = waiters.filter((w) => w.documentId !== documentId);
      ready.forEach((w) => w.resolve(fn));
    },
    rectsFor(documentId) {
      return rects && documentId && rects.documentId === documentId ? rects.fn() : [];
    },
    async flatPagesFor(documentId) {
      if (!documentId) return [];
      if (flat && flat.documentId === documentId) return flat.fn();
      const fn = await new Promise<FlatPagesFn>((resolve, reject) => {
        const timer = setTimeout(() => {
          waiters = waiters.filter((w) => w !== waiter);
          reject(new ExportNotReadyError());
        }, waitMs);
        const waiter = {
          documentId,
          resolve: (f: FlatPagesFn) => {
            clearTimeout(timer);
            resolve(f);
          },
        };
        waiters.push(waiter);
      });
      return fn();
    },
  };
}
