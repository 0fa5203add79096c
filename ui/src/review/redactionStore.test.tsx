import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../client/bridge";
import type { Redaction } from "../client/commands";
import { deferred, fakeCore, flush, renderHook } from "../test/render";
import { useRedactionStore } from "./redactionStore";

const row = (id: string, category: string, status: string, replacement = `[${category}]`): Redaction => ({
  id,
  document_id: "d1",
  page: 0,
  start_offset: 0,
  end_offset: 1,
  original_text: id,
  replacement,
  category,
  detection_layer: "regex",
  confidence: 1,
  status,
  reviewed_at: null,
});

afterEach(() => setTransport(null));

const rows = () => [row("a", "Email", "pending"), row("b", "Email", "rejected"), row("c", "PersonName", "pending"), row("d", "Email", "approved")];

async function storeFor(docId: string | null, answer: (cmd: string, args: Record<string, unknown>) => unknown = () => rows()) {
  const calls = fakeCore((cmd, args) => (cmd === "get_redactions" ? answer(cmd, args) : null));
  const hook = await renderHook(useRedactionStore, docId);
  await flush();
  return { calls, ...hook };
}

describe("findings store", () => {
  it("loads for its document and does nothing without one", async () => {
    const none = await storeFor(null);
    expect(none.calls).toEqual([]);
    await act(() => none.result.current.bulkApprove());
    expect(none.calls).toEqual([]);
    await none.unmount();

    const { calls, result } = await storeFor("d1");
    expect(calls).toEqual([{ cmd: "get_redactions", args: { documentId: "d1" } }]);
    expect(result.current.redactions.map((r) => r.id)).toEqual(["a", "b", "c", "d"]);
    expect(result.current.loading).toBe(false);
  });

  it.each([
    // approve-all category, statuses after
    [undefined, ["approved", "rejected", "approved", "approved"], { documentId: "d1" }],
    ["Email", ["approved", "rejected", "pending", "approved"], { documentId: "d1", category: "Email" }],
    ["Phone", ["pending", "rejected", "pending", "approved"], { documentId: "d1", category: "Phone" }],
  ])("bulk approval of %s changes only the pending rows it covers", async (category, statuses, sent) => {
    const { calls, result } = await storeFor("d1");
    await act(() => result.current.bulkApprove(category));
    expect(calls.at(-1)).toStrictEqual({ cmd: "bulk_approve", args: sent });
    expect(result.current.redactions.map((r) => r.status)).toEqual(statuses);
  });

  it.each([
    // replacement passed, replacement after, key sent
    [undefined, "[Email]", false],
    ["", "", true],
    ["[MAIL]", "[MAIL]", true],
  ])("an update with replacement %j", async (replacement, after, keySent) => {
    const { calls, result } = await storeFor("d1");
    await act(() => result.current.updateRedaction("a", "approved", replacement));
    const sent = calls.at(-1)!;
    expect(sent.cmd).toBe("update_redaction");
    expect("replacement" in sent.args).toBe(keySent);
    const a = result.current.redactions.find((r) => r.id === "a")!;
    expect([a.status, a.replacement]).toEqual(["approved", after]);
    expect(result.current.redactions.find((r) => r.id === "c")!.status).toBe("pending");
  });

  it("a failed change leaves the list and rejects; a failed reload keeps the list and logs", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = false;
    const calls = fakeCore((cmd) => {
      if (fail) throw "Database error: disk I/O error";
      return cmd === "get_redactions" ? rows() : null;
    });
    const { result } = await renderHook(useRedactionStore, "d1");
    await flush();
    fail = true;
    await expect(act(() => result.current.updateRedaction("a", "approved"))).rejects.toBe("Database error: disk I/O error");
    await expect(act(() => result.current.bulkApprove())).rejects.toBe("Database error: disk I/O error");
    await act(() => result.current.reload());
    expect(result.current.redactions.map((r) => r.status)).toEqual(["pending", "rejected", "pending", "approved"]);
    expect(error).toHaveBeenCalledWith("Failed to load redactions:", "Database error: disk I/O error");
    expect(calls).toHaveLength(4);
    error.mockRestore();
  });

  it("keeps the selection across reloads and documents, and drops a late answer for an earlier document", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<Redaction[]>>>();
    const { result, rerender } = await storeFor("d1", (_cmd, args) => {
      const d = deferred<Redaction[]>();
      answers.set(String(args.documentId), d);
      return d.promise;
    });
    expect(result.current.loading).toBe(true);
    act(() => result.current.setSelectedId("a"));
    await rerender("d2");
    await act(async () => answers.get("d2")!.resolve([{ ...row("x", "Email", "pending"), document_id: "d2" }]));
    await act(async () => answers.get("d1")!.resolve(rows()));
    expect(result.current.redactions.map((r) => r.id)).toEqual(["x"]);
    expect(result.current.loading).toBe(false);
    expect(result.current.selectedId).toBe("a");
  });

  it("shows no findings of an earlier document while the current one loads or fails to", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result, rerender } = await storeFor("d1", (_cmd, args) => {
      if (args.documentId === "d2") throw "Database error: locked";
      return rows();
    });
    expect(result.current.redactions).toHaveLength(4);
    await rerender("d2");
    await flush();
    expect(result.current.redactions).toEqual([]);
    error.mockRestore();
  });
});
