// The settings screen's small rules: the stored redaction style, the
// model status line and the model failure shown under it.
import type { LlmStatus } from "../client/commands";

export const REDACTION_STYLE_KEY = "tarnel_redaction_style";
export type RedactionStyle = "black_bar" | "text_replace";

// Anything but "text_replace" (nothing stored, an empty or a foreign value)
// shows and means black bars, as the PDF export reads it.
export function readRedactionStyle(storage: Pick<Storage, "getItem"> | null): RedactionStyle {
  let stored: string | null = null;
  try {
    stored = storage?.getItem(REDACTION_STYLE_KEY) ?? null;
  } catch {
    stored = null;
  }
  return stored === "text_replace" ? "text_replace" : "black_bar";
}

export function writeRedactionStyle(storage: Pick<Storage, "setItem"> | null, style: RedactionStyle) {
  try {
    storage?.setItem(REDACTION_STYLE_KEY, style);
  } catch {
    // Storage unusable: the choice lasts as long as the view.
  }
}

export type StatusDot = "green" | "yellow" | "grey";
export const DOT_COLORS: Record<StatusDot, string> = { green: "#22C55E", yellow: "#EAB308", grey: "#9CA3AF" };

export interface StatusLine {
  dot: StatusDot;
  key: string;
  // Shown in parentheses after the text (the loaded model's device).
  device?: string;
}

export function statusLine(s: LlmStatus): StatusLine {
  const dot: StatusDot = s.loaded ? "green" : s.available ? "yellow" : "grey";
  if (s.loaded) return { dot, key: "settings.aiModelLoaded", device: s.device };
  if (s.downloading) return { dot, key: "settings.aiModelDownloading" };
  if (s.available) return { dot, key: "settings.aiModelReady" };
  return { dot, key: "settings.aiModelNotDownloaded" };
}

// The bar's fill: the progress as a whole percentage, kept within the track.
export const progressPercent = (progress: number) =>
  Math.min(100, Math.max(0, Math.round((Number.isFinite(progress) ? progress : 0) * 100)));

export const POLL_INTERVAL_MS = 1000;

// A failed model action (or a cancelled download) as the section shows it,
// until the next attempt.
export interface ModelFailure {
  key: "settings.aiDownloadFailed" | "settings.aiLoadFailed" | "settings.aiDownloadCancelled";
  error: string;
}

// The failure to show: the section's own (a refused download, a failed
// load) first, else the core's record of a download that failed, unless a
// newer attempt has begun since.
export function modelFailure(own: ModelFailure | null, s: LlmStatus | null, coreErrorPassed: boolean): ModelFailure | null {
  if (own) return own;
  if (!s || s.downloading || coreErrorPassed || !s.downloadError) return null;
  return { key: "settings.aiDownloadFailed", error: s.downloadError };
}
