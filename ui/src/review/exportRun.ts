// One run of "Export Clean": reads the approved findings from the store as it
// starts, refuses before any command when they cannot all be covered, sends a
// DOCX to the text export and a PDF to the flattened export, reports the path
// and opens the file. The result is the message for the sidebar's box, or
// none when the export went through.

import { openFailureReason, type PageImageData, type RedactionRect } from "../client/commands";
import { ExportRefusal, type ExportFinding } from "./exportRendering";

/** A message the sidebar shows: a catalogue key with its values, or a text as it came. */
export type ExportMessage = { key: string; params?: Record<string, string | number> } | { text: string };

export interface ExportRunDeps {
  documentId: string;
  fileType: string;
  /** The store's findings at the moment the export starts. */
  findings: readonly ExportFinding[];
  getPdfRects: (findings: readonly ExportFinding[]) => RedactionRect[];
  renderFlatPages: (findings: readonly ExportFinding[]) => Promise<PageImageData[]>;
  exportClean: (id: string, rects: RedactionRect[], mode: string) => Promise<string>;
  exportCleanFlat: (id: string, pages: PageImageData[]) => Promise<string>;
  openFile: (path: string) => Promise<unknown>;
  onExportSuccess?: (path: string) => void;
  /** The exported file could not be opened: where it is and why. */
  onOpenFailure?: (path: string, reason: string) => void;
  log?: Pick<Console, "log" | "error">;
}

/** The text of a failure: an error's message, anything else as text. */
function failure_message(err: unknown): ExportMessage {
  if (err instanceof ExportRefusal) return Object.keys(err.params).length ? { key: err.key, params: err.params } : { key: err.key };
  if (err instanceof Error && err.name === "ExportNotReadyError") return { key: NOT_READY };
  if (err instanceof Error) return { text: err.message };
  return { text: String(err) };
}

const NOT_READY = "sidebar.exportErrorNotReady";

const not_ready = () =>
  new ExportRefusal(NOT_READY, "The pages of this document are not ready for export yet; wait until they are shown and try again.");

export async function run_export(deps: ExportRunDeps): Promise<ExportMessage | null> {
  const log = deps.log ?? console;
  let path: string;
  try {
    const rects = deps.getPdfRects(deps.findings);
    log.log("[Tarnel] Exporting with", rects.length, "redaction rects, fileType:", deps.fileType);
    if (rects.length === 0) {
      // The rectangle function refuses unplaced findings itself, so an empty
      // list with approved findings means its viewer has not handed it up yet.
      if (!deps.findings.some((f) => f.status === "approved")) return { key: "sidebar.exportErrorNoApproved" };
      if (deps.fileType === "docx") throw not_ready();
    }
    if (deps.fileType === "docx") {
      log.log("[Tarnel] Exporting redacted DOCX...");
      path = await deps.exportClean(deps.documentId, rects, "text_replace");
    } else {
      log.log("[Tarnel] Rendering flattened pages...");
      const pages = await deps.renderFlatPages(deps.findings);
      if (pages.length === 0) throw not_ready();
      log.log("[Tarnel] Sending", pages.length, "flattened pages...");
      path = await deps.exportCleanFlat(deps.documentId, pages);
    }
    log.log("[Tarnel] Exported to:", path);
    deps.onExportSuccess?.(path);
  } catch (err) {
    log.error("Export failed:", err);
    return failure_message(err);
  }
  try {
    await deps.openFile(path);
  } catch (err) {
    log.error("Failed to open exported file:", err);
    deps.onOpenFailure?.(path, openFailureReason(err));
  }
  return null;
}
