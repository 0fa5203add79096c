import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport, type Transport } from "./bridge";
import * as c from "./commands";

interface Sent {
  cmd: string;
  args: Record<string, unknown>;
}

function fakeTransport(answer: (cmd: string) => unknown = () => null) {
  const sent: Sent[] = [];
  const subs: { event: string; id: number }[] = [];
  const t: Transport = {
    kind: "headless",
    invoke: async (cmd, args) => {
      sent.push({ cmd, args });
      const value = answer(cmd);
      if (value instanceof Rejection) throw value.value;
      return value;
    },
    subscribe: async (event, id) => {
      subs.push({ event, id });
    },
    unsubscribe: async () => {},
  };
  setTransport(t);
  return { sent, subs, t };
}

class Rejection {
  constructor(public value: unknown) {}
}

afterEach(() => setTransport(null));

const rect = { page: 0, x: 1, y: 2, width: 3, height: 4, category: "Email" };
const image = { jpegBase64: "AA==", width: 2, height: 2, pageWidth: 1, pageHeight: 1 };

// Every command the interface uses: the call, the command name, the exact
// argument object (keys and values; a left-out parameter is absent).
const CONTRACT: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["upload by path", () => c.uploadDocument("/tmp/a.pdf", 0), "upload_document", { filePath: "/tmp/a.pdf", pageCount: 0 }],
  ["upload by content", () => c.uploadDocumentBytes("a.docx", "UEs="), "upload_document_bytes", { filename: "a.docx", data: "UEs=" }],
  ["document record", () => c.getDocument("d1"), "get_document", { id: "d1" }],
  ["document bytes", () => c.getDocumentBytes("d1"), "get_document_bytes", { id: "d1" }],
  ["docx text", () => c.extractDocxText("d1"), "extract_docx_text", { id: "d1" }],
  ["scan", () => c.scanDocumentText("d1", ["a", "b"]), "scan_document_text", { id: "d1", pages: ["a", "b"] }],
  [
    "manual finding, text not found",
    () => c.addManualRedaction("d1", 2, -1, 0, "Jane", "[REDACTED]", "PersonName"),
    "add_manual_redaction",
    { documentId: "d1", page: 2, startOffset: -1, endOffset: 0, originalText: "Jane", replacement: "[REDACTED]", category: "PersonName" },
  ],
  ["findings", () => c.getRedactions("d1"), "get_redactions", { documentId: "d1" }],
  ["decision without text", () => c.updateRedaction("r1", "approved"), "update_redaction", { id: "r1", status: "approved" }],
  ["decision with empty text", () => c.updateRedaction("r1", "rejected", ""), "update_redaction", { id: "r1", status: "rejected", replacement: "" }],
  ["decision with text", () => c.updateRedaction("r1", "approved", "[X]"), "update_redaction", { id: "r1", status: "approved", replacement: "[X]" }],
  ["approve all", () => c.bulkApprove("d1"), "bulk_approve", { documentId: "d1" }],
  ["approve a category", () => c.bulkApprove("d1", "Email"), "bulk_approve", { documentId: "d1", category: "Email" }],
  [
    "docx export",
    () => c.exportClean("d1", [rect], "text_replace"),
    "export_clean",
    { id: "d1", redactionRects: [rect], redactionMode: "text_replace" },
  ],
  ["export without mode", () => c.exportClean("d1", [rect]), "export_clean", { id: "d1", redactionRects: [rect] }],
  ["flat export", () => c.exportCleanFlat("d1", [image]), "export_clean_flat", { id: "d1", pages: [image] }],
  ["open file", () => c.openFile("/x/y_redacted.pdf"), "open_file", { path: "/x/y_redacted.pdf" }],
  ["history", () => c.getHistory(0, 50), "get_history", { offset: 0, limit: 50 }],
  ["search", () => c.searchHistory("con%"), "search_history", { query: "con%" }],
  ["delete", () => c.deleteDocument("d1"), "delete_document", { id: "d1" }],
  ["entity summary", () => c.getEntitySummary(), "get_entity_summary", {}],
  ["model status", () => c.llmStatus(), "llm_status", {}],
  ["model download", () => c.llmDownloadModel(), "llm_download_model", {}],
  ["model download cancel", () => c.llmCancelDownload(), "llm_cancel_download", {}],
  ["model load", () => c.llmLoadModel(), "llm_load_model", {}],
  ["model switch", () => c.llmSetEnabled(false), "llm_set_enabled", { enabled: false }],
];

describe("command client", () => {
  it.each(CONTRACT)("%s", async (_name, run, cmd, expected) => {
    const { sent } = fakeTransport();
    await run();
    expect(sent).toHaveLength(1);
    expect(sent[0].cmd).toBe(cmd);
    expect(sent[0].args).toStrictEqual(expected);
    // The object goes over the wire as JSON: what is absent here is absent there.
    expect(JSON.parse(JSON.stringify(sent[0].args))).toStrictEqual(expected);
  });

  it("covers each of the 22 commands the interface uses", () => {
    expect(new Set(CONTRACT.map((row) => row[2])).size).toBe(22);
  });

  it("hands answers on unchanged and rejects with the core's own text", async () => {
    const record = { id: "d1", clean_path: null, completed_at: null, page_count: 3, file_type: "pdf" };
    fakeTransport((cmd) => (cmd === "get_document" ? record : new Rejection("Document not found")));
    await expect(c.getDocument("d1")).resolves.toStrictEqual(record);
    const failure = await c.getRedactions("d1").catch((e) => e);
    expect(failure).toBe("Document not found");
    expect(c.failureText(failure)).toBe("Document not found");
    expect(c.failureText(new Error("Invalid PDF structure"))).toBe("Invalid PDF structure");
  });
});

describe("event subscription", () => {
  afterEach(() => {
    delete window.webkit;
    delete window.__tarnelBridge;
  });

  it("hands the payload to the handler until unsubscribed", async () => {
    const posted: { cmd: string; args: Record<string, unknown> }[] = [];
    window.webkit = {
      messageHandlers: {
        tarnel: { postMessage: async (m: string) => (posted.push(JSON.parse(m)), '{"ok":true,"value":null}') },
      },
    };
    const seen: c.ScanProgressPayload[] = [];
    const off = c.onScanProgress((p) => seen.push(p));
    await vi.waitFor(() => expect(posted.map((p) => p.cmd)).toContain("plugin:event|listen"));
    const payload = { documentId: "d1", page: 0, totalPages: 2, llmActive: false, phase: "heuristic" };
    window.__tarnelBridge!.dispatch("scan-progress", payload);
    window.__tarnelBridge!.dispatch("llm-progress", { documentId: "d1", phase: "done", tokensGenerated: 1 });
    expect(seen).toEqual([payload]);
    off();
    await vi.waitFor(() => expect(posted.map((p) => p.cmd)).toContain("plugin:event|unlisten"));
    window.__tarnelBridge!.dispatch("scan-progress", payload);
    expect(seen).toHaveLength(1);
  });

  it("an unsubscribe called before the subscription is in place ends it once it exists", async () => {
    let release: () => void = () => {};
    const unsubscribed: string[] = [];
    setTransport({
      kind: "window",
      invoke: async () => null,
      subscribe: () => new Promise<void>((r) => (release = r)),
      unsubscribe: async (event) => {
        unsubscribed.push(event);
      },
    });
    const handler = vi.fn();
    const off = c.onLlmProgress(handler);
    off();
    expect(unsubscribed).toEqual([]);
    release();
    await vi.waitFor(() => expect(unsubscribed).toEqual(["llm-progress"]));
    off();
    expect(unsubscribed).toEqual(["llm-progress"]);
    expect(handler).not.toHaveBeenCalled();
  });
});
