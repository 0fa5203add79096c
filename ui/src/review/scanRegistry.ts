// The scans in flight, per document, for the life of the page. A viewer that
// is left during a scan and opened again finds the running scan here, shows its
// progress and reloads when it ends, instead of starting a second one; a
// document whose scan ended in this session is not scanned again. When the
// core refuses a scan because one of the document runs already (started by
// another tab, or by this page before a reload), the registry follows that
// scan instead: its progress events, and its end as the record leaving
// "processing". A tab that shows a document whose scan another tab runs
// follows that scan from the first progress event it hears; a scan the core
// refuses because the document has been scanned already ends with the
// stored findings.

export interface ScanProgress {
  page: number;
  totalPages: number;
  llmActive: boolean;
}

export interface ScanState {
  documentId: string;
  /** The last "scan-progress" of this scan, none before the first. */
  progress: ScanProgress | null;
  /** The phase of the last "llm-progress" since the last "scan-progress". */
  modelPhase: string | null;
  state: "running" | "done" | "failed";
  /** Settles with the scan's answer (the number of findings stored) or its failure. */
  promise: Promise<number>;
}

export interface ProgressEvents {
  onScan(payload: { documentId: string; page: number; totalPages: number; llmActive: boolean }): void;
  onModel(payload: { documentId: string; phase: string }): void;
}

/** Subscribes to both progress events; answers the unsubscribe. */
export type SubscribeProgress = (events: ProgressEvents) => () => void;

/** The core's refusal of a second scan of a document. */
export const SCAN_RUNNING_REFUSAL = "A scan of this document is already running";
/** The core's refusal of a scan of a document that is no longer "processing". */
export const SCAN_DONE_REFUSAL = "This document has already been scanned";
/** The end of a scan heard from its events alone that went quiet unfinished. */
export const FOLLOW_LOST = "The scan of this document stopped without an end";

/** What following a scan of another page needs. */
export interface FollowScan {
  /** The document's record now. */
  document(documentId: string): Promise<{ status: string; pii_count: number }>;
  sleep(ms: number): Promise<void>;
  now(): number;
}

/** How often the record of a followed scan is read. */
export const FOLLOW_POLL_MS = 1000;
/** A followed scan that sends no progress for this long has ended without
 * storing its end (it failed, or its host was cut off): the page scans itself. */
export const FOLLOW_QUIET_MS = 10000;

const failure_text = (err: unknown) => (err instanceof Error ? err.message : String(err));

export interface ScanRegistry {
  /** The running scan of the document, else a new one made by `run`. */
  start(documentId: string, run: () => Promise<number>): ScanState;
  /** The document's running or last finished scan in this session. */
  get(documentId: string): ScanState | undefined;
  /** Calls `listener` on every progress and at the end of the document's scans. */
  watch(documentId: string, listener: (scan: ScanState) => void): () => void;
}

export function create_scan_registry(subscribe: SubscribeProgress, follow?: FollowScan): ScanRegistry {
  const scans = new Map<string, ScanState>();
  const watchers = new Map<string, Set<(scan: ScanState) => void>>();
  // When a progress event of each running scan came last (for a followed scan).
  const heard = new Map<string, number>();
  let subscribed = false;
  const hear = (documentId: string) => follow && heard.set(documentId, follow.now());

  const notify = (scan: ScanState) => {
    for (const listener of [...(watchers.get(scan.documentId) ?? [])]) listener(scan);
  };
  const running = (documentId: unknown) => {
    const scan = typeof documentId === "string" ? scans.get(documentId) : undefined;
    return scan && scan.state === "running" ? scan : undefined;
  };
  // A scan of the document: made by `run`, or, without one, followed from
  // its events until the record leaves "processing". A later start hands
  // its `run` to a followed scan, for when that one goes quiet.
  const runs = new Map<ScanState, () => Promise<number>>();
  const begin = (documentId: string, run: (() => Promise<number>) | null): ScanState => {
    const scan: ScanState = { documentId, progress: null, modelPhase: null, state: "running", promise: Promise.resolve(0) };
    if (run) runs.set(scan, run);
    // The scan, or the one the core is running already until it ends: its
    // answer is then the finding count it stored.
    const scan_or_follow = async (): Promise<number> => {
      let following = !run;
      for (;;) {
        const own = runs.get(scan);
        if (!following && own) {
          try {
            return await own();
          } catch (err) {
            const text = failure_text(err);
            // Scanned already (by another tab, or before a reload): the stored findings are the answer.
            if (text === SCAN_DONE_REFUSAL) return follow ? (await follow.document(documentId)).pii_count : 0;
            if (!follow || text !== SCAN_RUNNING_REFUSAL) throw err;
          }
        }
        following = false;
        hear(documentId);
        for (;;) {
          await follow!.sleep(FOLLOW_POLL_MS);
          const doc = await follow!.document(documentId);
          if (doc.status !== "processing") return doc.pii_count;
          if (follow!.now() - (heard.get(documentId) ?? 0) >= FOLLOW_QUIET_MS) break;
        }
        if (!runs.has(scan)) throw new Error(FOLLOW_LOST);
      }
    };
    scan.promise = Promise.resolve()
      .then(scan_or_follow)
      .then(
        (n) => {
          scan.state = "done";
          runs.delete(scan);
          notify(scan);
          return n;
        },
        (err) => {
          scan.state = "failed";
          runs.delete(scan);
          notify(scan);
          throw err;
        },
      );
    // A failure is the waiting viewer's to show; nobody may be waiting.
    scan.promise.catch(() => {});
    scans.set(documentId, scan);
    notify(scan);
    return scan;
  };
  // A progress event of a document shown here, whose scan this page has not
  // started: another tab's, followed from now on.
  const running_or_heard = (documentId: unknown) => {
    const scan = running(documentId);
    if (scan || !follow || typeof documentId !== "string" || !watchers.has(documentId)) return scan;
    return begin(documentId, null);
  };
  const ensure_subscribed = () => {
    if (subscribed) return;
    subscribed = true;
    subscribe({
      onScan(p) {
        const scan = running_or_heard(p.documentId);
        if (!scan) return;
        scan.progress = { page: p.page, totalPages: p.totalPages, llmActive: p.llmActive };
        scan.modelPhase = null;
        hear(scan.documentId);
        notify(scan);
      },
      onModel(p) {
        const scan = running_or_heard(p.documentId);
        if (!scan) return;
        scan.modelPhase = p.phase;
        hear(scan.documentId);
        notify(scan);
      },
    });
  };

  return {
    start(documentId, run) {
      ensure_subscribed();
      const current = running(documentId);
      if (current) {
        if (!runs.has(current)) runs.set(current, run);
        return current;
      }
      return begin(documentId, run);
    },
    get: (documentId) => scans.get(documentId),
    watch(documentId, listener) {
      ensure_subscribed();
      let set = watchers.get(documentId);
      if (!set) watchers.set(documentId, (set = new Set()));
      set.add(listener);
      return () => {
        set.delete(listener);
        if (set.size === 0) watchers.delete(documentId);
      };
    },
  };
}

/** Whether a viewer opening the document must scan it now. */
export function needs_scan(status: string | undefined, scan: ScanState | undefined): boolean {
  if (scan?.state === "running" || scan?.state === "done") return false;
  return status === "processing";
}
