// The interface's commands to the core, one operation each, and the two
// progress events of a scan. A thin layer: arguments go out under the
// core's camelCase keys (a parameter left out is left out of the object),
// answers come back exactly as the core wrote them (snake_case records,
// nulls kept), and a failure rejects with the core's own message text.
import { invoke, listen, type BridgeEvent } from "./bridge";

// --- records as the core sends them ------------------------------------

export type DocumentStatus = "processing" | "review" | "complete" | (string & {});

export interface Document {
  id: string;
  filename: string;
  file_type: string;
  file_hash: string;
  page_count: number;
  original_path: string;
  clean_path: string | null;
  status: DocumentStatus;
  pii_count: number;
  created_at: string;
  completed_at: string | null;
}

export type RedactionStatus = "pending" | "approved" | "rejected" | (string & {});

export interface Redaction {
  id: string;
  document_id: string;
  page: number;
  start_offset: number;
  end_offset: number;
  original_text: string;
  replacement: string;
  category: string;
  detection_layer: string;
  confidence: number;
  status: RedactionStatus;
  reviewed_at: string | null;
}

export interface EntitySummary {
  normalized_text: string;
  category: string;
  occurrence_count: number;
  document_count: number;
}

export interface LlmStatus {
  available: boolean;
  enabled: boolean;
  downloading: boolean;
  downloadProgress: number;
  loaded: boolean;
  device: string;
  // The last download's failure, present until the next download starts.
  downloadError?: string;
}

// --- records the interface sends ----------------------------------------

export interface RedactionRect {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
  replacement?: string;
  category: string;
}

export interface PageImageData {
  jpegBase64: string;
  width: number;
  height: number;
  pageWidth: number;
  pageHeight: number;
}

// --- events ---------------------------------------------------------------

export interface ScanProgressPayload {
  documentId: string;
  page: number;
  totalPages: number;
  llmActive: boolean;
  phase?: string;
}

export interface LlmProgressPayload {
  documentId: string;
  page?: number;
  tokensGenerated: number;
  phase: string;
}

// Drops the keys whose value was left out, so the core reads them as absent.
function args(values: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(values)) if (value !== undefined) out[key] = value;
  return out;
}

const call = <T>(cmd: string, values?: Record<string, unknown>): Promise<T> =>
  values === undefined ? invoke<T>(cmd) : invoke<T>(cmd, args(values));

export const uploadDocument = (filePath: string, pageCount: number) =>
  call<string>("upload_document", { filePath, pageCount });
export const uploadDocumentBytes = (filename: string, data: string) =>
  call<string>("upload_document_bytes", { filename, data });
export const getDocument = (id: string) => call<Document>("get_document", { id });
export const getDocumentBytes = (id: string) => call<string>("get_document_bytes", { id });
export const extractDocxText = (id: string) => call<string[]>("extract_docx_text", { id });
export const scanDocumentText = (id: string, pages: string[]) => call<number>("scan_document_text", { id, pages });
export const addManualRedaction = (
  documentId: string,
  page: number,
  startOffset: number,
  endOffset: number,
  originalText: string,
  replacement: string,
  category: string,
) =>
  call<string>("add_manual_redaction", { documentId, page, startOffset, endOffset, originalText, replacement, category });
export const getRedactions = (documentId: string) => call<Redaction[]>("get_redactions", { documentId });
export const updateRedaction = (id: string, status: string, replacement?: string) =>
  call<null>("update_redaction", { id, status, replacement });
export const bulkApprove = (documentId: string, category?: string) =>
  call<null>("bulk_approve", { documentId, category });
export const exportClean = (id: string, redactionRects: RedactionRect[], redactionMode?: string) =>
  call<string>("export_clean", { id, redactionRects, redactionMode });
export const exportCleanFlat = (id: string, pages: PageImageData[]) =>
  call<string>("export_clean_flat", { id, pages });
export const openFile = (path: string) => call<null>("open_file", { path });
export const getHistory = (offset: number, limit: number) => call<Document[]>("get_history", { offset, limit });
export const searchHistory = (query: string) => call<Document[]>("search_history", { query });
export const deleteDocument = (id: string) => call<null>("delete_document", { id });
export const getEntitySummary = () => call<EntitySummary[]>("get_entity_summary");
export const llmStatus = () => call<LlmStatus>("llm_status");
export const llmDownloadModel = () => call<null>("llm_download_model");
// Ends a running download (nothing when none runs); its part is removed.
export const llmCancelDownload = () => call<null>("llm_cancel_download");
export const llmLoadModel = () => call<null>("llm_load_model");
export const llmSetEnabled = (enabled: boolean) => call<null>("llm_set_enabled", { enabled });
// Removes every stored document, export, page text and row (the model stays).
export const resetAppData = () => call<null>("reset_app_data");

// The text to show for a failure: an error object's message, any other
// value (the core's failures are plain texts) as text.
export function failureText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// Why opening a file failed, without the core's "Failed to open file: "
// in front (the screens say that in their own words).
export function openFailureReason(err: unknown): string {
  return failureText(err).replace(/^Failed to open file: /, "");
}

// The console texts callers write in front of a failure, as one table so
// every screen uses the same words.
export const CONSOLE_TEXT = {
  loadDocument: "[Tarnel] Failed to load document:",
  manualRedaction: "Failed to add manual redaction:",
  loadRedactions: "Failed to load redactions:",
  exportFailed: "Export failed:",
  openExported: "Failed to open exported file:",
  loadHistory: "Failed to load history:",
  loadEntities: "Failed to load entity data:",
  llmStatus: "Failed to get LLM status:",
  download: "Download failed:",
  load: "Load failed:",
  toggle: "Toggle failed:",
} as const;

// --- event subscription ---------------------------------------------------

export type Unsubscribe = () => void;

// Subscribes at once and answers an unsubscribe that may be called before
// the subscription is in place: it is then ended as soon as it exists. A
// failed subscription is written to the console and ends nothing else.
export function subscribe<T>(event: string, handler: (payload: T, event: BridgeEvent<T>) => void): Unsubscribe {
  let ended = false;
  let off: (() => void) | null = null;
  listen<T>(event, (e) => {
    if (!ended) handler(e.payload, e);
  }).then(
    (unlisten) => (ended ? unlisten() : (off = unlisten)),
    (err) => console.error(`[Tarnel] listen to ${event} failed:`, err),
  );
  return () => {
    if (ended) return;
    ended = true;
    off?.();
    off = null;
  };
}

export const onScanProgress = (handler: (payload: ScanProgressPayload) => void) =>
  subscribe<ScanProgressPayload>("scan-progress", handler);
export const onLlmProgress = (handler: (payload: LlmProgressPayload) => void) =>
  subscribe<LlmProgressPayload>("llm-progress", handler);
