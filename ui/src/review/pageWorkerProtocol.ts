// The messages between the export and its page workers. Every reply is
// tagged, so that anything else a worker posts (the PDF library announces
// itself when it loads) is told apart and ignored.
import type { PageImageData } from "../client/commands";
import type { ApprovedText } from "./annotationText";
import type { PlacedFinding, RedactionStyle } from "./flatPage";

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
  /** Also answer with the image's JSON as a blob, for a request built of blobs. */
  json?: boolean;
}

export type PageWorkerRequest = OpenRequest | PageJob;

export interface PageReply {
  tarnel: true;
  id: number;
  opened?: true;
  image?: PageImageData;
  /** The JSON text of `image` (as JSON.stringify writes it), when asked for. */
  json?: Blob;
  /** The page must be drawn on the page's own thread (why). */
  fallback?: string;
  error?: string;
  /** The error is a refusal of the export, shown translated. */
  refusal?: { key: string; params: Record<string, string | number> };
}

/**
 * The JSON of a page image as a blob, the text JSON.stringify gives: the
 * base64 text needs no escapes, so it goes in as it is rather than copied
 * into one more string.
 */
export function image_json(image: PageImageData): Blob {
  const { jpegBase64, ...size } = image;
  return new Blob(['{"jpegBase64":"', jpegBase64, '",', JSON.stringify(size).slice(1)]);
}
