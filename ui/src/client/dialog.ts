// The dialog plugin's page side: the file-open dialog, message and confirm.
import { invoke } from "./bridge";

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

// null when cancelled; a list of paths with `multiple`.
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options });
}

export function message(text: string, options: { title?: string; kind?: "info" | "warning" | "error" } = {}) {
  return invoke<null>("plugin:dialog|message", { message: text, ...options });
}

export function confirm(text: string, options: { title?: string } = {}): Promise<boolean> {
  return invoke<boolean>("plugin:dialog|confirm", { message: text, ...options });
}

// The page's alert() goes to the native message box.
export function installAlert(win: Window = window) {
  win.alert = (text?: unknown) => {
    message(String(text ?? "")).catch((err) => console.error("[Tarnel] alert failed:", err));
  };
}
