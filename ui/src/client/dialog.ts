// The dialog plugin's page side: the file-open dialog, message and confirm.
import { currentTransport, invoke } from "./bridge";

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

declare global {
  interface Window {
    // Loopback host only: tests queue the dialog's answers here (a path,
    // or null for a cancel) and read the options it was opened with.
    __tarnelTestDialog?: { answers: (string | null)[]; opened: OpenDialogOptions[] };
  }
}

// null when cancelled; a list of paths with `multiple`. The loopback host
// has no dialog: there the answer comes from the test's queue, and a
// dialog with nothing queued counts as cancelled.
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  if (currentTransport().kind === "headless") {
    const hook = window.__tarnelTestDialog;
    hook?.opened.push(options);
    return Promise.resolve(hook?.answers.shift() ?? null);
  }
  return invoke("plugin:dialog|open", { options });
}

// Whether the system's file dialog can answer: always in the window; on
// the loopback host only while a test has its hook in place. Elsewhere the
// browser's own file picker stands in.
export function hasFileDialog(): boolean {
  return currentTransport().kind === "window" || window.__tarnelTestDialog !== undefined;
}

// The loopback host has no native message boxes: there the browser's own
// alert and confirm stand in (tests answer them through the browser).
export function message(text: string, options: { title?: string; kind?: "info" | "warning" | "error" } = {}) {
  if (currentTransport().kind === "headless") {
    window.alert(text);
    return Promise.resolve(null);
  }
  return invoke<null>("plugin:dialog|message", { message: text, ...options });
}

export function confirm(text: string, options: { title?: string } = {}): Promise<boolean> {
  if (currentTransport().kind === "headless") return Promise.resolve(window.confirm(text));
  return invoke<boolean>("plugin:dialog|confirm", { message: text, ...options });
}

// The page's alert() goes to the native message box.
export function installAlert(win: Window = window) {
  win.alert = (text?: unknown) => {
    message(String(text ?? "")).catch((err) => console.error("[Tarnel] alert failed:", err));
  };
}
