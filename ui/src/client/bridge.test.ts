import { afterEach, describe, expect, it, vi } from "vitest";
import {
  decodeReply,
  headlessTransport,
  invoke,
  json_body,
  listen,
  open_stage,
  setTransport,
  staged_ticket,
  tokenFromLocation,
  windowTransport,
  write_ahead,
} from "./bridge";
import { externalLink } from "./opener";
import { onDragDropEvent } from "./dragdrop";

afterEach(() => setTransport(null));

describe("window transport", () => {
  it("sends the call as JSON text and unwraps the answer", async () => {
    const sent: string[] = [];
    const handler = {
      postMessage: async (m: string) => {
        sent.push(m);
        const { cmd } = JSON.parse(m);
        return cmd === "get_document" ? '{"ok":false,"error":"Document not found"}' : '{"ok":true,"value":[1,2]}';
      },
    };
    const t = windowTransport(handler, () => {}, () => {});
    await expect(t.invoke("get_history", { offset: 0, limit: 5 })).resolves.toEqual([1, 2]);
    // A failure rejects with the core's text unchanged, not an Error object.
    await expect(t.invoke("get_document", { id: "x" })).rejects.toBe("Document not found");
    expect(JSON.parse(sent[0])).toEqual({ cmd: "get_history", args: { offset: 0, limit: 5 } });
  });

  it("answers null for a missing value", () => {
    expect(decodeReply('{"ok":true}')).toBeNull();
    expect(() => decodeReply('{"ok":false,"error":"boom"}')).toThrow("boom");
  });
});

class FakeEventSource {
  static last: FakeEventSource;
  handlers = new Map<string, (e: MessageEvent) => void>();
  constructor(public url: string) {
    FakeEventSource.last = this;
  }
  addEventListener(name: string, h: (e: MessageEvent) => void) {
    this.handlers.set(name, h);
  }
  fire(name: string, id: number, data: unknown) {
    this.handlers.get(name)?.({ type: name, lastEventId: String(id), data: JSON.stringify(data) } as MessageEvent);
  }
}

describe("headless transport", () => {
  it("holds an answer back until the events before it have arrived", async () => {
    const seen: string[] = [];
    const fetchMock = vi.fn(async (url: string, init: RequestInit) => {
      expect(url).toBe("/invoke/scan_document_text");
      expect((init.headers as Record<string, string>)["X-Tarnel-Token"]).toBe("tok");
      return { status: 200, json: async () => ({ ok: true, value: 3, seq: 2 }) } as Response;
    });
    const t = headlessTransport("tok", (name, payload) => seen.push(`${name}:${JSON.stringify(payload)}`), {
      fetch: fetchMock as unknown as typeof fetch,
      EventSource: FakeEventSource as unknown as typeof EventSource,
    });
    expect(FakeEventSource.last.url).toBe("/events?token=tok");
    await t.subscribe("scan-progress", 1);
    const answer = t.invoke("scan_document_text", { id: "d", pages: ["a", "b"] }).then((v) => seen.push(`answer:${v}`));
    await new Promise((r) => setTimeout(r, 10));
    FakeEventSource.last.fire("scan-progress", 1, { page: 0 });
    FakeEventSource.last.fire("scan-progress", 2, { page: 1 });
    await answer;
    expect(seen).toEqual(['scan-progress:{"page":0}', 'scan-progress:{"page":1}', "answer:3"]);
  });

  it("does not hold answers for events the page cannot receive", async () => {
    vi.useFakeTimers();
    try {
      const seqs = [2, 7, 7];
      const t = headlessTransport("tok", () => {}, {
        fetch: (async () => ({ status: 200, json: async () => ({ ok: true, value: null, seq: seqs.shift() }) })) as unknown as typeof fetch,
        EventSource: FakeEventSource as unknown as typeof EventSource,
      });
      await t.subscribe("scan-progress", 1);
      const settled = (p: Promise<unknown>) => {
        let done = false;
        p.then(() => (done = true));
        return () => done;
      };
      // An event of a core name the page does not listen to still counts.
      FakeEventSource.last.fire("scan-progress", 1, { page: 0 });
      FakeEventSource.last.fire("llm-progress", 2, { phase: "done" });
      const first = settled(t.invoke("scan_document_text", {}));
      await vi.advanceTimersByTimeAsync(10);
      expect(first()).toBe(true);
      // Events from before the stream connected never arrive: the first
      // answer counting them waits once, the next ones not at all.
      const second = settled(t.invoke("get_history", {}));
      await vi.advanceTimersByTimeAsync(10);
      expect(second()).toBe(false);
      await vi.advanceTimersByTimeAsync(2000);
      expect(second()).toBe(true);
      const third = settled(t.invoke("get_history", {}));
      await vi.advanceTimersByTimeAsync(10);
      expect(third()).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it("rejects failures with their text and refuses plugin commands", async () => {
    const t = headlessTransport("tok", () => {}, {
      fetch: (async () => ({ status: 200, json: async () => ({ ok: false, error: "Database error: x", seq: 0 }) })) as unknown as typeof fetch,
      EventSource: FakeEventSource as unknown as typeof EventSource,
    });
    await expect(t.invoke("get_history", {})).rejects.toBe("Database error: x");
    await expect(t.invoke("plugin:dialog|open", {})).rejects.toMatch(/not available/);
  });

  it("takes the token from the URL and keeps it for reloads", () => {
    const store = new Map<string, string>();
    const s = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
    expect(tokenFromLocation({ search: "?token=abc" }, s)).toBe("abc");
    expect(tokenFromLocation({ search: "" }, s)).toBe("abc");
  });
});

describe("listeners", () => {
  it("delivers the window's events to their listeners until unlisten", async () => {
    const calls: string[] = [];
    window.webkit = {
      messageHandlers: {
        tarnel: {
          postMessage: async (m: string) => {
            const { cmd, args } = JSON.parse(m);
            calls.push(`${cmd} ${args.event}`);
            return '{"ok":true,"value":null}';
          },
        },
      },
    };
    try {
      const got: number[] = [];
      const off = await listen<{ page: number }>("scan-progress", (e) => got.push(e.payload.page));
      window.__tarnelBridge!.dispatch("scan-progress", { page: 3 });
      window.__tarnelBridge!.dispatch("llm-progress", { page: 9 });
      off();
      window.__tarnelBridge!.dispatch("scan-progress", { page: 4 });
      await new Promise((r) => setTimeout(r, 0));
      expect(got).toEqual([3]);
      expect(calls).toEqual(["plugin:event|listen scan-progress", "plugin:event|unlisten scan-progress"]);
    } finally {
      delete window.webkit;
    }
  });

  it("turns the four drag events into one handler", async () => {
    const events: string[] = [];
    setTransport({ kind: "window", invoke: async () => null, subscribe: async (e) => void events.push(e), unsubscribe: async () => {} });
    const off = await onDragDropEvent(() => {});
    expect(events).toEqual(["drag-enter", "drag-over", "drag-drop", "drag-leave"]);
    off();
  });
});

describe("opener links", () => {
  it("hands only web, mail and telephone links of other origins to the system", () => {
    const link = (href: string) => {
      const a = document.createElement("a");
      a.href = href;
      document.body.appendChild(a);
      return a;
    };
    const origin = "tarnel://app";
    expect(externalLink(link("https://example.org/x"), origin)).toBe("https://example.org/x");
    expect(externalLink(link("mailto:a@example.org"), origin)).toBe("mailto:a@example.org");
    expect(externalLink(link("tel:+4912345"), origin)).toBe("tel:+4912345");
    expect(externalLink(link("file:///etc/passwd"), origin)).toBeNull();
    expect(externalLink(link("javascript:void(0)"), origin)).toBeNull();
    expect(externalLink(link("http://localhost:3000/a"), "http://localhost:3000")).toBeNull();
    expect(externalLink(document.body, origin)).toBeNull();
  });
});

// jsdom's blobs have no text(): read them the old way.
const blob_text = (blob: Blob) =>
  new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(blob);
  });

describe("the loopback host's request body", () => {
  const image = "/9j/".padEnd(5000, "A");
  it.each([
    ["no arguments", {}],
    ["plain values, a missing one left out", { id: "d1", offset: 0, flag: true, none: null, gone: undefined }],
    ["texts that need escaping", { text: 'quote " back \\ line\n tab\t \u0001 é 😀' }],
    ["page images in chunks smaller than one page", { id: "d1", pages: [1, 2, 3].map((n) => ({ jpegBase64: image, width: n })) }],
    ["arrays with holes, nested values and an empty array", { a: [undefined, [1, { b: undefined }], "x"], e: [], o: { k: [1] } }],
  ])("writes the text of JSON.stringify for %s", async (_name, args) => {
    const body = json_body(args as Record<string, unknown>, 4096);
    expect(body.type).toBe("application/json");
    expect(await blob_text(body)).toBe(JSON.stringify(args));
  });

  it.each([
    ["the loopback host", "headless"],
    ["the window, which writes nothing ahead", "window"],
  ] as const)("writes the same text with page images written ahead, under %s", async (_name, kind) => {
    setTransport({ kind, invoke: async () => null, subscribe: async () => {}, unsubscribe: async () => {} });
    try {
      const pages = [1, 2, 3, 4].map((n) => ({ jpegBase64: image, width: n }));
      // Some written ahead, some not, the first among them.
      for (const page of [pages[0], pages[2], pages[3]]) write_ahead(page);
      const args = { id: "d1", pages, after: [pages[1]] };
      expect(await blob_text(json_body(args, 4096))).toBe(JSON.stringify(args));
    } finally {
      setTransport(null);
    }
  });
});

describe("parts sent ahead of a call", () => {
  const ok = (value: unknown = null) => ({ status: 200, json: async () => ({ ok: true, value, seq: 0 }) }) as Response;
  const bytes = (n: number) => new Uint8Array([0xff, 0xd8, 0xff, n]);

  it("go to the window under a ticket it opened for the command, as typed arrays, and the call names the ticket", async () => {
    const sent: Record<string, unknown>[] = [];
    const posts: [string, RequestInit][] = [];
    const handler = {
      postMessage: async (m: string) => {
        const msg = JSON.parse(m);
        sent.push(msg);
        return JSON.stringify({ ok: true, value: msg.stage === "open" ? "T1" : "/out.pdf" });
      },
    };
    const send = (async (url: string, init: RequestInit) => {
      posts.push([url, init]);
      // The host keeps every part but the second.
      return url.endsWith("/1") ? ({ status: 200, json: async () => ({ ok: false, error: "over the limit" }) } as Response) : ok();
    }) as unknown as typeof fetch;
    setTransport(windowTransport(handler, () => {}, () => {}, send));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const stage = (await open_stage("export_clean_flat"))!;
    const pages = [0, 1, 2].map(() => ({ jpegBase64: "", width: 1 }));
    expect(await Promise.all(pages.map((p, i) => stage.put(p, i, bytes(i))))).toEqual([true, false, true]);
    expect(posts.map(([url]) => url)).toEqual(["/.stage/T1/0", "/.stage/T1/1", "/.stage/T1/2"]);
    // Not a Blob: this WebKit fails reading such a body.
    expect(posts.every(([, init]) => init.method === "POST" && init.body instanceof Uint8Array)).toBe(true);
    pages[1].jpegBase64 = "inline";
    await expect(invoke("export_clean_flat", { id: "d", pages })).resolves.toBe("/out.pdf");
    expect(sent).toEqual([
      { stage: "open", cmd: "export_clean_flat" },
      { cmd: "export_clean_flat", args: { id: "d", pages }, staged: "T1" },
    ]);
    // A call without parts sent ahead names no ticket; dropping sends the ticket's end.
    await invoke("get_history", { offset: 0, limit: 1, list: [{ a: 1 }] });
    expect(sent[2]).toEqual({ cmd: "get_history", args: { offset: 0, limit: 1, list: [{ a: 1 }] } });
    stage.drop();
    await new Promise((r) => setTimeout(r));
    expect(sent[3]).toEqual({ stage: "drop", ticket: "T1" });
    warn.mockRestore();
  });

  it("go to the loopback host with the token, as blobs, and the call names the ticket in a header", async () => {
    const calls: [string, RequestInit][] = [];
    const fetchMock = (async (url: string, init: RequestInit) => (calls.push([url, init]), ok(url === "/stage" ? "T2" : null))) as unknown as typeof fetch;
    setTransport(headlessTransport("tok", () => {}, { fetch: fetchMock, EventSource: FakeEventSource as unknown as typeof EventSource }));
    const stage = (await open_stage("export_clean_flat"))!;
    const pages = [{ jpegBase64: "", width: 1 }];
    expect(await stage.put(pages[0], 0, bytes(7))).toBe(true);
    await invoke("export_clean_flat", { id: "d", pages });
    stage.drop();
    await new Promise((r) => setTimeout(r));
    expect(calls.map(([url]) => url)).toEqual(["/stage", "/stage/T2/0", "/invoke/export_clean_flat", "/stage/T2/drop"]);
    expect(calls.every(([, init]) => (init.headers as Record<string, string>)["X-Tarnel-Token"] === "tok")).toBe(true);
    const part = calls[1][1].body as Blob;
    expect(part).toBeInstanceOf(Blob);
    const got = await new Promise<ArrayBuffer>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.readAsArrayBuffer(part);
    });
    expect([...new Uint8Array(got)]).toEqual([...bytes(7)]);
    expect((calls[2][1].headers as Record<string, string>)["X-Tarnel-Staged"]).toBe("T2");
  });

  it("refuse a call whose elements sent ahead stand elsewhere than their index, or under two tickets", async () => {
    let n = 0;
    const handler = { postMessage: async () => JSON.stringify({ ok: true, value: `T${++n}` }) };
    setTransport(windowTransport(handler, () => {}, () => {}, (async () => ok()) as unknown as typeof fetch));
    const [a, b] = [(await open_stage("x"))!, (await open_stage("x"))!];
    const p = [0, 1, 2].map((i) => ({ i }));
    await a.put(p[0], 0, bytes(0));
    await a.put(p[1], 1, bytes(1));
    await b.put(p[2], 2, bytes(2));
    expect(staged_ticket({ pages: [p[0], p[1], { i: 9 }] })).toBe("T1");
    expect(staged_ticket({ pages: [{ i: 9 }, { i: 8 }] })).toBeUndefined();
    for (const pages of [[p[1], p[0]], [p[0], p[1], p[2]]]) {
      expect(() => staged_ticket({ pages })).toThrow("do not match");
      await expect(invoke("export_clean_flat", { pages })).rejects.toThrow("do not match");
    }
  });
});
