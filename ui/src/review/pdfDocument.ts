// Opening PDF documents with the PDF library, and the lifetime of their handles.
//
// The library runs without eval (the page's policy forbids it) and takes its
// standard font data, character maps and image decoders from the embedded
// assets: without them non-embedded fonts (Helvetica and the like) are drawn
// with other glyphs, so boxes drift from the text, and text in fonts with
// predefined character maps cannot be read at all.
import { getDocument, GlobalWorkerOptions, type PDFDocumentProxy } from "pdfjs-dist";
import "./pdfjs/stream-iterator.mjs";

export const PDF_WORKER_SRC = "/pdf.worker.min.mjs";
export const PDF_ASSET_ROOT = "/pdfjs/";

/** Points the library at its embedded worker; called once when the script starts. */
export function set_up_pdf_library(): void {
  GlobalWorkerOptions.workerSrc = PDF_WORKER_SRC;
}

export function pdf_open_options(data: Uint8Array) {
  return {
    data,
    isEvalSupported: false,
    standardFontDataUrl: `${PDF_ASSET_ROOT}standard_fonts/`,
    cMapUrl: `${PDF_ASSET_ROOT}cmaps/`,
    cMapPacked: true,
    // Standard fonts from the data above, not from what the system has, so
    // pages look alike in every engine and on every machine.
    useSystemFonts: false,
    // Fonts keep their width tables: the boxes of findings are placed by them within their runs.
    fontExtraProperties: true,
    wasmUrl: `${PDF_ASSET_ROOT}wasm/`,
  };
}

export async function open_pdf(data: Uint8Array): Promise<PDFDocumentProxy> {
  if (!GlobalWorkerOptions.workerSrc) set_up_pdf_library();
  return getDocument(pdf_open_options(data)).promise;
}

/** The standard base64 text of the core, as bytes; throws on bad text. */
export function base64_bytes(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}
