// A fake desktop window for component tests: answers the page's calls
// through `answer` (throw to reject with the core's text), records them,
// and delivers events through the bridge's dispatcher.
import { setTransport } from "../client/bridge";
import type { Call } from "./render";

export function fakeWindow(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
  const calls: Call[] = [];
  setTransport(null);
  window.webkit = {
    messageHandlers: {
      tarnel: {
        postMessage: async (m: string) => {
          const { cmd, args } = JSON.parse(m);
          calls.push({ cmd, args });
          try {
            return JSON.stringify({ ok: true, value: (await answer(cmd, args)) ?? null });
          } catch (err) {
            return JSON.stringify({ ok: false, error: String(err) });
          }
        },
      },
    },
  };
  return {
    calls,
    emit: (event: string, payload: unknown) => window.__tarnelBridge?.dispatch(event, payload),
    // Event names with a subscription in place now.
    active: () => {
      const open = new Map<number, string>();
      for (const c of calls) {
        if (c.cmd === "plugin:event|listen") open.set(c.args.handler as number, c.args.event as string);
        if (c.cmd === "plugin:event|unlisten") open.delete(c.args.eventId as number);
      }
      return [...open.values()];
    },
    restore() {
      delete window.webkit;
      delete window.__tarnelBridge;
      setTransport(null);
    },
  };
}

// A viewport of the given width, as the narrow-window query sees it.
export function viewportWidth(width: number) {
  window.matchMedia = ((query: string) => ({
    matches: query === "not all and (min-width: 768px)" ? width < 768 : false,
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
  })) as unknown as typeof window.matchMedia;
}
