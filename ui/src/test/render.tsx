// Test helpers: render a component or a hook into a detached root, with a
// fake command transport that records every call.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { setTransport } from "../client/bridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mounted {
  container: HTMLElement;
  root: Root;
  rerender(node: ReactNode): Promise<void>;
  unmount(): Promise<void>;
}

export async function mount(node: ReactNode): Promise<Mounted> {
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  await act(async () => root.render(node));
  return {
    container,
    root,
    rerender: (next) => act(async () => root.render(next)),
    unmount: async () => {
      await act(async () => root.unmount());
      container.remove();
    },
  };
}

export function renderHook<P, R>(hook: (props: P) => R, props: P) {
  const result: { current: R } = { current: undefined as R };
  function Probe({ p }: { p: P }) {
    result.current = hook(p);
    return null;
  }
  return mount(<Probe p={props} />).then((m) => ({
    result,
    rerender: (p: P) => m.rerender(<Probe p={p} />),
    unmount: m.unmount,
  }));
}

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// Answers each call through `answer` (a value, a promise, or a thrown
// value for a rejection) and records it.
export function fakeCore(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
  const calls: Call[] = [];
  setTransport({
    kind: "headless",
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      return answer(cmd, args);
    },
    subscribe: async () => {},
    unsubscribe: async () => {},
  });
  return calls;
}

export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

export const flush = () => act(async () => new Promise((r) => setTimeout(r, 0)));
