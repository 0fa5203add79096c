import { create_scan_registry, needs_scan, type ProgressEvents } from "./scanRegistry";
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
