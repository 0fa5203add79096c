// The page's side of the command bridge: invoke, listen/unlisten, the file
// dialog and drag-and-drop events. One transport per host, chosen at run
// time: the desktop window's script message handler, or the loopback host
// (fetch + EventSource with the access token from the page's URL).
//
// A call may take parts sent ahead of it (the page images of a flattened
// export, each as it is drawn, as raw JPEG bytes): the page opens a ticket
// for the command, sends each part under it, and the call names the
// ticket. The host checks the ticket's channel as it checks calls (the
// window: the page must be the application's own, and the command admitted;
// the loopback host: the token), keeps the parts in bounds and ends the
// ticket with the call. A part the host does not keep goes in the call.

export type UnlistenFn = () => void;
export interface BridgeEvent<T> {
  event: string;
  id: number;
  payload: T;
}
export type EventCallback<T> = (event: BridgeEvent<T>) => void;

export interface Transport {
  readonly kind: "window" | "headless";
  /** `staged`: the ticket whose parts the call takes. */
  invoke(cmd: string, args: Record<string, unknown>, staged?: string): Promise<unknown>;
  /** A ticket for parts sent ahead of a call of `cmd`. */
  openStage?(cmd: string): Promise<string>;
  /** Sends part `index` of the ticket; rejects when the host did not keep it. */
  putPart?(ticket: string, index: number, bytes: Uint8Array): Promise<void>;
  dropStage?(ticket: string): Promise<void>;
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

// The answer of a part sent ahead: {"ok": true} or {"ok": false, "error": text}.
async function part_kept(response: Response): Promise<void> {
  const reply = (await response.json().catch(() => null)) as { ok?: boolean; error?: string } | null;
  if (!reply?.ok) throw new Error(reply?.error ?? `HTTP ${response.status}`);
}

export function windowTransport(
  handler: MessageHandler,
  install: (d: Dispatch) => void,
  dispatch: Dispatch,
  send: typeof fetch = (input, init) => fetch(input, init),
): Transport {
  install(dispatch);
  const invoke = async (cmd: string, args: Record<string, unknown>, staged?: string) =>
    decodeReply(await handler.postMessage(JSON.stringify(staged === undefined ? { cmd, args } : { cmd, args, staged })));
  return {
    kind: "window",
    invoke,
    openStage: async (cmd) => String(decodeReply(await handler.postMessage(JSON.stringify({ stage: "open", cmd })))),
    // The bytes as a typed array: this WebKit fails reading a request body made from a Blob.
    putPart: async (ticket, index, bytes) =>
      part_kept(await send(`/.stage/${encodeURIComponent(ticket)}/${index}`, { method: "POST", body: bytes as Uint8Array<ArrayBuffer> })),
    dropStage: async (ticket) => {
      decodeReply(await handler.postMessage(JSON.stringify({ stage: "drop", ticket })));
    },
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
  const stagePost = async (path: string, body: BodyInit) => {
    const response = await deps.fetch(path, { method: "POST", headers: { "X-Tarnel-Token": token }, body });
    const reply = (await response.json().catch(() => null)) as { ok?: boolean; value?: unknown; error?: string } | null;
    if (!reply?.ok) throw new Error(reply?.error ?? `HTTP ${response.status}`);
    return reply.value;
  };
  return {
    kind: "headless",
    async invoke(cmd, args, staged) {
      if (cmd.startsWith("plugin:")) throw `Command ${cmd} is not available in this host`;
      const send = deps.fetch;
      const headers: Record<string, string> = { "Content-Type": "application/json", "X-Tarnel-Token": token };
      if (staged !== undefined) headers["X-Tarnel-Staged"] = staged;
      const response = await send(`/invoke/${encodeURIComponent(cmd)}`, {
        method: "POST",
        headers,
        body: json_body(args),
      });
      const reply = (await response.json()) as { ok: boolean; value?: unknown; error?: string; seq?: number };
      await caughtUp(reply.seq ?? 0);
      if (reply.ok) return reply.value ?? null;
      throw reply.error ?? `HTTP ${response.status}`;
    },
    openStage: async () => String(await stagePost("/stage", "")),
    // As a Blob: Chromium sends a typed array's bytes several times slower.
    putPart: async (ticket, index, bytes) => {
      await stagePost(`/stage/${encodeURIComponent(ticket)}/${index}`, new Blob([bytes as Uint8Array<ArrayBuffer>]));
    },
    dropStage: async (ticket) => {
      await stagePost(`/stage/${encodeURIComponent(ticket)}/drop`, "");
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

// ---- parts sent ahead --------------------------------------------------

/** Parts of one later call sent ahead, under one ticket of the host. */
export interface Stage {
  /**
   * Sends `bytes` ahead as what element `index` of the call's array argument
   * carries; `item` is that element, which the call then sends as it is
   * (without those bytes). False when the host did not keep them: the caller
   * then puts them in the item.
   */
  put(item: object, index: number, bytes: Uint8Array): Promise<boolean>;
  /** Ends the ticket and frees its parts (the call will not come). */
  drop(): void;
}

// The array elements whose bytes were sent ahead: their ticket and index.
const sentAhead = new WeakMap<object, { ticket: string; index: number }>();

/** A ticket for parts sent ahead of a call of `cmd`, or null where the host takes none. */
export async function open_stage(cmd: string): Promise<Stage | null> {
  const t = currentTransport();
  if (!t.openStage || !t.putPart) return null;
  let ticket: string;
  try {
    ticket = await t.openStage(cmd);
  } catch (err) {
    console.warn("[Tarnel] Parts cannot be sent ahead:", err);
    return null;
  }
  const put = t.putPart;
  return {
    async put(item, index, bytes) {
      try {
        await put(ticket, index, bytes);
      } catch (err) {
        console.warn(`[Tarnel] Part ${index} was not kept by the host:`, err);
        return false;
      }
      sentAhead.set(item, { ticket, index });
      return true;
    },
    drop() {
      t.dropStage?.(ticket).catch(() => {});
    },
  };
}

/**
 * The ticket whose parts a call with these arguments takes: every element
 * sent ahead must stand at its own index, all under one ticket; else the
 * call would put parts on the wrong elements, and it is refused.
 */
export function staged_ticket(args: Record<string, unknown>): string | undefined {
  let ticket: string | undefined;
  for (const value of Object.values(args)) {
    if (!Array.isArray(value)) continue;
    value.forEach((item, i) => {
      const ahead = typeof item === "object" && item !== null ? sentAhead.get(item) : undefined;
      if (!ahead) return;
      if (ahead.index !== i || (ticket !== undefined && ticket !== ahead.ticket))
        throw new Error("The parts sent ahead do not match the call's arguments; nothing was sent.");
      ticket = ahead.ticket;
    });
  }
  return ticket;
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  let staged: string | undefined;
  try {
    staged = staged_ticket(args);
  } catch (err) {
    return Promise.reject(err);
  }
  return currentTransport().invoke(cmd, args, staged) as Promise<T>;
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
