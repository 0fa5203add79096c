import {
  create_scan_registry,
  FOLLOW_LOST,
  FOLLOW_POLL_MS,
  FOLLOW_QUIET_MS,
  needs_scan,
  SCAN_DONE_REFUSAL,
  SCAN_RUNNING_REFUSAL,
  type FollowScan,
  type ProgressEvents,
} from "./scanRegistry";
import { scan_progress_text } from "./scanProgress";

function registry() {
  let events!: ProgressEvents;
  let subscriptions = 0;
  const reg = create_scan_registry((e) => {
    events = e;
    subscriptions++;
    return () => {};
  });
  return { reg, events: () => events, subscriptions: () => subscriptions };
}

describe("scan registry", () => {
  it("hands a returning viewer the running scan, its progress and its end", async () => {
    const { reg, events, subscriptions } = registry();
    let finish!: (n: number) => void;
    const run = vi.fn(() => new Promise<number>((r) => (finish = r)));
    const first = reg.start("d1", run);
    events().onScan({ documentId: "d1", page: 1, totalPages: 5, llmActive: true });
    events().onModel({ documentId: "d1", phase: "chunk 1/3" });
    events().onScan({ documentId: "other", page: 4, totalPages: 9, llmActive: false });

    // The viewer goes and comes back while the scan runs.
    const seen: string[] = [];
    const stop = reg.watch("d1", (s) => seen.push(s.state));
    const again = reg.start("d1", run);
    expect(again).toBe(first);
    expect([again.progress, again.modelPhase]).toEqual([{ page: 1, totalPages: 5, llmActive: true }, "chunk 1/3"]);
    await Promise.resolve();
    expect(run).toHaveBeenCalledTimes(1);

    events().onScan({ documentId: "d1", page: 2, totalPages: 5, llmActive: true });
    expect(again.modelPhase).toBeNull();
    finish(7);
    await expect(again.promise).resolves.toBe(7);
    stop();
    expect(seen).toEqual(["running", "done"]);
    expect(subscriptions()).toBe(1);
    expect(needs_scan("processing", reg.get("d1"))).toBe(false);
  });

  it("lets a failed scan be made again", async () => {
    const { reg } = registry();
    const failed = reg.start("d2", () => Promise.reject("Failed to store redaction: disk full"));
    await expect(failed.promise).rejects.toBe("Failed to store redaction: disk full");
    expect(needs_scan("processing", reg.get("d2"))).toBe(true);
    const next = reg.start("d2", () => Promise.resolve(3));
    expect(next).not.toBe(failed);
    await expect(next.promise).resolves.toBe(3);
  });

  it.each([
    ["processing", undefined, true],
    ["review", undefined, false],
    ["complete", undefined, false],
    [undefined, undefined, false],
  ])("a document in %s without a scan of this session is scanned: %s", (status, scan, want) => {
    expect(needs_scan(status, scan)).toBe(want);
  });
});

describe("a scan that the core runs already", () => {
  // A clock that moves only when the registry sleeps, and a record the test sets.
  function following() {
    let events!: ProgressEvents;
    const clock = { now: 0 };
    const record = { status: "processing", pii_count: 0 };
    const reads: number[] = [];
    const follow: FollowScan = {
      document: async () => {
        reads.push(clock.now);
        return { ...record };
      },
      sleep: async (ms) => {
        clock.now += ms;
        await Promise.resolve();
      },
      now: () => clock.now,
    };
    const reg = create_scan_registry((e) => {
      events = e;
      return () => {};
    }, follow);
    return { reg, events: () => events, clock, record, reads };
  }
  const settle = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };

  it("is followed: its progress shows, and its end is the record leaving processing", async () => {
    const { reg, events, record, reads } = following();
    const run = vi.fn(() => Promise.reject(SCAN_RUNNING_REFUSAL));
    const seen: string[] = [];
    reg.watch("d1", (s) => seen.push(s.state));
    const scan = reg.start("d1", run);
    await settle();
    events().onScan({ documentId: "d1", page: 3, totalPages: 9, llmActive: false });
    expect(scan.state).toBe("running");
    expect(scan.progress).toEqual({ page: 3, totalPages: 9, llmActive: false });
    record.status = "review";
    record.pii_count = 42;
    await expect(scan.promise).resolves.toBe(42);
    expect(run).toHaveBeenCalledTimes(1);
    expect(reads.length).toBeGreaterThan(0);
    expect(seen.at(-1)).toBe("done");
  });

  it("that goes quiet while the record stays processing is made here", async () => {
    const { reg, events, clock } = following();
    let answers = 0;
    const run = vi.fn(() => (answers++ === 0 ? Promise.reject(new Error(SCAN_RUNNING_REFUSAL)) : Promise.resolve(5)));
    const scan = reg.start("d2", run);
    // Progress keeps it followed past the quiet time...
    for (let t = 0; t < 3 * FOLLOW_QUIET_MS; t += FOLLOW_POLL_MS) {
      await settle();
      events().onModel({ documentId: "d2", phase: "chunk 1/2" });
    }
    expect(run).toHaveBeenCalledTimes(1);
    expect(clock.now).toBeGreaterThanOrEqual(2 * FOLLOW_QUIET_MS);
    // ...and without it the page scans for itself.
    await expect(scan.promise).resolves.toBe(5);
    expect(run).toHaveBeenCalledTimes(2);
  });

  it("refused as scanned already, ends with the stored findings' count", async () => {
    const { reg, record } = following();
    record.status = "review";
    record.pii_count = 18;
    const run = vi.fn(() => Promise.reject(new Error(SCAN_DONE_REFUSAL)));
    const scan = reg.start("d4", run);
    await expect(scan.promise).resolves.toBe(18);
    expect([scan.state, run.mock.calls.length]).toEqual(["done", 1]);
    expect(needs_scan("processing", reg.get("d4"))).toBe(false);
  });

  it("of another tab is followed from its first event while its document is shown here", async () => {
    const { reg, events, record } = following();
    const seen: (string | undefined)[] = [];
    reg.watch("d5", (s) => seen.push(`${s.state} ${s.progress?.page}`));
    // Events of a document not shown here start nothing.
    events().onScan({ documentId: "elsewhere", page: 0, totalPages: 2, llmActive: false });
    expect(reg.get("elsewhere")).toBeUndefined();

    events().onScan({ documentId: "d5", page: 4, totalPages: 600, llmActive: false });
    const heard = reg.get("d5");
    expect([heard?.state, heard?.progress]).toEqual(["running", { page: 4, totalPages: 600, llmActive: false }]);
    // The viewer, done reading its pages, asks for a scan: it waits for the one heard instead.
    const run = vi.fn(() => Promise.resolve(99));
    expect(reg.start("d5", run)).toBe(heard);
    await settle();
    record.status = "review";
    record.pii_count = 1800;
    await expect(heard!.promise).resolves.toBe(1800);
    expect(run).not.toHaveBeenCalled();
    expect(seen).toEqual(["running undefined", "running 4", "done 4"]);
  });

  it.each([
    ["without a viewer waiting, ends failed and lets the page scan", false],
    ["with a viewer waiting, is scanned by that viewer", true],
  ])("of another tab that goes quiet unfinished, %s", async (_, waiting) => {
    const { reg, events } = following();
    reg.watch("d6", () => {});
    events().onModel({ documentId: "d6", phase: "chunk 1/9" });
    const heard = reg.get("d6")!;
    const run = vi.fn(() => Promise.resolve(3));
    if (waiting) expect(reg.start("d6", run)).toBe(heard);
    if (waiting) {
      await expect(heard.promise).resolves.toBe(3);
      expect(run).toHaveBeenCalledTimes(1);
    } else {
      await expect(heard.promise).rejects.toThrow(FOLLOW_LOST);
      expect(needs_scan("processing", reg.get("d6"))).toBe(true);
    }
  });

  it("other failures end the scan as before", async () => {
    const { reg } = following();
    const scan = reg.start("d3", () => Promise.reject("Failed to store redaction: disk full"));
    await expect(scan.promise).rejects.toBe("Failed to store redaction: disk full");
  });
});

describe("scan progress text", () => {
  const s = "Scanning for PII...";
  it.each([
    [null, null, "Scanning for PII..."],
    [{ page: 1, totalPages: 5, llmActive: false }, null, "Scanning for PII... (2/5)"],
    [{ page: 1, totalPages: 5, llmActive: false }, "chunk 1/3", "Scanning for PII... (2/5)"],
    [{ page: 2, totalPages: 4, llmActive: true }, null, "Scanning for PII... (3/4 · AI)"],
    [{ page: 1, totalPages: 5, llmActive: true }, "chunk 1/3", "Scanning for PII... (2/5 · AI: chunk 1/3)"],
    [{ page: 1, totalPages: 5, llmActive: true }, "done", "Scanning for PII... (2/5 · AI: done)"],
  ])("%o with %s", (progress, phase, want) => {
    expect(scan_progress_text(s, progress, phase)).toBe(want);
  });
});
