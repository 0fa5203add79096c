// The page's side of the command bridge: invoke, listen/unlisten, the file
// dialog and drag-and-drop events. One transport per host, chosen at run
// time: the desktop window's script message handler, or the loopback host
// (fetch + EventSource with the access token from the page's URL).

export type UnlistenFn = () => void;
export interface BridgeEvent<T> {
  event: string;
  id: number;
  payload: T;
}
export type EventCallback<T> = (event: BridgeEvent<T>) => void;

export interface Transport {
  readonly kind: "window" | "headless";
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // Called once per event name the page starts to listen to.
  subscribe(event: string, id: number): Promise<void>;
  unsubscribe(event: string, id: number): Promise<void>;
}

type Dispatch = (event: string, payload: unknown) => void;

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tarnel?: MessageHandler } };
    __tarnelBridge?: { dispatch: Dispatch };
  }
}

// Answers of the window: {"ok": true, "value": v} or {"ok": false, "error": text}.
// A failure rejects with its text, unchanged.
export function decodeReply(raw: unknown): unknown {
  const reply = JSON.parse(String(raw)) as { ok: boolean; value?: unknown; error?: string };
  if (reply.ok) return reply.value ?? null;
  throw reply.error ?? "unknown error";
}

export function windowTransport(handler: MessageHandler, install: (d: Dispatch) => void, dispatch: Dispatch): Transport {
  install(dispatch);
  const invoke = async (cmd: string, args: Record<string, unknown>) =>
    decodeReply(await handler.postMessage(JSON.stringify({ cmd, args })));
  return {
    kind: "window",
    invoke,
    subscribe: async (event, id) => {
      await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: id });
    },
    unsubscribe: async (event, id) => {
      await invoke("plugin:event|unlisten", { event, eventId: id });
    },
  };
}

// Array elements whose JSON was written ahead, while the page had time for
// it (an export's page images, as each one is done): a request that holds
// them takes their blobs as they are.
const writtenAhead = new WeakMap<object, Blob>();

/**
 * Writes the JSON of an array element of a later request ahead, where requests
 * are built as blobs (the loopback host). The element must not change after.
 */
export function write_ahead(item: object): void {
  if (currentTransport().kind === "headless") writtenAhead.set(item, new Blob([JSON.stringify(item)]));
}

/** Whether requests are built as blobs, so that JSON written elsewhere (in a worker) can be taken as it is. */
export function writes_ahead(): boolean {
  return currentTransport().kind === "headless";
}

/**
 * Takes `json`, written elsewhere, as the JSON of `item` in a later request:
 * it must be the text JSON.stringify gives for the item. Like write_ahead,
 * it counts only where requests are built as blobs.
 */
export function write_ahead_json(item: object, json: Blob): void {
  if (currentTransport().kind === "headless") writtenAhead.set(item, json);
}

// The JSON of a command's arguments as a blob, built piece by piece: the
// elements of an array argument are written one by one into blobs of a few
// megabytes, so a request of many page images never exists as one string
// beside the images. The text is that of JSON.stringify.
export function json_body(args: Record<string, unknown>, chunk = 1 << 23): Blob {
  const blobs: Blob[] = [];
  let parts: BlobPart[] = [];
  let size = 0;
  const put = (text: string | Blob) => {
    parts.push(text);
    size += typeof text === "string" ? text.length : text.size;
    if (size >= chunk) {
      blobs.push(new Blob(parts));
      parts = [];
      size = 0;
    }
  };
  let first = true;
  put("{");
  for (const [key, value] of Object.entries(args)) {
    const text = Array.isArray(value) ? null : JSON.stringify(value);
    if (text === undefined) continue;
    put(`${first ? "" : ","}${JSON.stringify(key)}:`);
    first = false;
    if (text !== null) {
      put(text);
      continue;
    }
    put("[");
    (value as unknown[]).forEach((item, i) => {
      const ahead = typeof item === "object" && item !== null ? writtenAhead.get(item) : undefined;
      if (ahead && i) put(",");
      put(ahead ?? `${i ? "," : ""}${JSON.stringify(item) ?? "null"}`);
    });
    put("]");
  }
  put("}");
  blobs.push(new Blob(parts));
  return new Blob(blobs, { type: "application/json" });
}

// The loopback host numbers its events; an answer carries the number of the
// last event emitted before it, and is held back until the stream has
// delivered that event, so progress events still come before the answer.
export function headlessTransport(
  token: string,
  dispatch: Dispatch,
  deps: { fetch: typeof fetch; EventSource: typeof EventSource } = {
    fetch: (input, init) => fetch(input, init),
    EventSource,
  },
): Transport {
  let seen = 0;
  let waiters: { seq: number; resolve: () => void }[] = [];
  const source = new deps.EventSource(`/events?token=${encodeURIComponent(token)}`);
  const names = new Set<string>();
  const onEvent = (e: MessageEvent) => {
    const seq = Number(e.lastEventId);
    if (Number.isFinite(seq) && seq > seen) seen = seq;
    let payload: unknown = null;
    try {
      payload = JSON.parse(e.data);
    } catch {
      payload = e.data;
    }
    dispatch(e.type, payload);
    release();
  };
  const release = () => {
    waiters = waiters.filter((w) => (w.seq <= seen ? (w.resolve(), false) : true));
  };
  // The core's own events are followed whether the page listens to them or
  // not: the stream only delivers names it was asked for, and an answer
  // counts every event emitted before it.
  const followed = new Set<string>();
  const follow = (event: string) => {
    if (followed.has(event)) return;
    followed.add(event);
    source.addEventListener(event, onEvent as EventListener);
  };
  ["scan-progress", "llm-progress"].forEach(follow);
  const caughtUp = (seq: number) =>
    seq <= seen || !names.size
      ? Promise.resolve()
      : new Promise<void>((resolve) => {
          const waiter = { seq, resolve };
          waiters.push(waiter);
          // Never hang an answer on a lost stream. Events that did not come
          // by then never will (the stream starts at the host's latest event
          // when it connects, after a reload for instance): count them as
          // seen, so the next answers are not held for them again.
          setTimeout(() => {
            if (seq > seen) seen = seq;
            release();
          }, 2000);
        });
  return {
    kind: "headless",
    async invoke(cmd, args) {
      if (cmd.startsWith("plugin:")) throw `Command ${cmd} is not available in this host`;
      const send = deps.fetch;
      const response = await send(`/invoke/${encodeURIComponent(cmd)}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Tarnel-Token": token },
        body: json_body(args),
      });
      const reply = (await response.json()) as { ok: boolean; value?: unknown; error?: string; seq?: number };
      await caughtUp(reply.seq ?? 0);
      if (reply.ok) return reply.value ?? null;
      throw reply.error ?? `HTTP ${response.status}`;
    },
    async subscribe(event) {
      names.add(event);
      follow(event);
    },
    async unsubscribe() {},
  };
}

// --- the one bridge of this page --------------------------------------

const listeners = new Map<string, Map<number, EventCallback<unknown>>>();
let nextId = 1;

function dispatch(event: string, payload: unknown) {
  const callbacks = listeners.get(event);
  if (!callbacks) return;
  for (const [id, cb] of [...callbacks]) {
    try {
      cb({ event, id, payload });
    } catch (err) {
      console.error("[Tarnel] event listener failed:", err);
    }
  }
}

export function tokenFromLocation(loc: Pick<Location, "search">, store?: Pick<Storage, "getItem" | "setItem">): string {
  const token = new URLSearchParams(loc.search).get("token");
  if (token) {
    store?.setItem("tarnel-token", token);
    return token;
  }
  return store?.getItem("tarnel-token") ?? "";
}

let transport: Transport | null = null;

export function currentTransport(): Transport {
  if (transport) return transport;
  const handler = window.webkit?.messageHandlers?.tarnel;
  transport = handler
    ? windowTransport(handler, (d) => (window.__tarnelBridge = { dispatch: d }), dispatch)
    : headlessTransport(tokenFromLocation(window.location, window.sessionStorage), dispatch);
  return transport;
}

// Test seam: use a given transport.
export function setTransport(t: Transport | null) {
  transport = t;
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return currentTransport().invoke(cmd, args) as Promise<T>;
}

export async function listen<T>(event: string, callback: EventCallback<T>): Promise<UnlistenFn> {
  const id = nextId++;
  let callbacks = listeners.get(event);
  if (!callbacks) listeners.set(event, (callbacks = new Map()));
  callbacks.set(id, callback as EventCallback<unknown>);
  try {
    await currentTransport().subscribe(event, id);
  } catch (err) {
    callbacks.delete(id);
    throw err;
  }
  return () => {
    const cbs = listeners.get(event);
    if (!cbs?.delete(id)) return;
    if (!cbs.size) listeners.delete(event);
    currentTransport()
      .unsubscribe(event, id)
      .catch((err) => console.error("[Tarnel] unlisten failed:", err));
  };
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload });
}
