// The messages between the export and its page workers. Every reply is
// tagged, so that anything else a worker posts (the PDF library announces
// itself when it loads) is told apart and ignored.
import type { ApprovedText } from "./annotationText";
import type { FlatPageSize, PlacedFinding, RedactionStyle } from "./flatPage";

export interface OpenRequest {
  kind: "open";
  id: number;
  /** The document's bytes, moved to the worker. */
  data: ArrayBuffer;
}

export interface PageJob {
  kind: "page";
  id: number;
  /** The page's number in the document, from 1. */
  pageNum: number;
  placed: PlacedFinding[];
  style: RedactionStyle;
  /** The scale of the layouts the findings were placed on. */
  layoutScale: number;
  /** The document's approved texts: the page's annotations that hold one are covered. */
  approved?: ApprovedText[];
}

/** A page drawn in a worker: its JPEG bytes (moved, not copied) and its size. */
export interface WorkerPage extends FlatPageSize {
  jpeg: ArrayBuffer;
}

export type PageWorkerRequest = OpenRequest | PageJob;

export interface PageReply {
  tarnel: true;
  id: number;
  opened?: true;
  image?: WorkerPage;
  /** The page must be drawn on the page's own thread (why). */
  fallback?: string;
  error?: string;
  /** The error is a refusal of the export, shown translated. */
  refusal?: { key: string; params: Record<string, string | number> };
}
