// The upload screen's plain rules: extensions, what a drop uploads, base64
// of a whole file, and the core's refusals it shows in the chosen language.

// The text after the last ".", lower-cased; a name without "." whole.
export function extensionOf(name: string): string {
  return name.slice(name.lastIndexOf(".") + 1).toLowerCase();
}

const ACCEPTED_DROP = new Set(["pdf", "docx"]);
export const PICKER_TYPES = new Set(["pdf", "docx", "doc"]);

// A drop uploads its first path only, and only a PDF or DOCX.
export function droppedPath(paths: readonly string[]): string | null {
  const first = paths[0];
  return first !== undefined && ACCEPTED_DROP.has(extensionOf(first)) ? first : null;
}

// A drop on the loopback host's page, by content: its first file only, and
// only a PDF or DOCX.
export function droppedFile(files: readonly File[]): File | null {
  const first = files[0];
  return first !== undefined && ACCEPTED_DROP.has(extensionOf(first.name)) ? first : null;
}

// The name without any folder.
export function baseName(name: string): string {
  return name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1);
}

// Standard base64 with padding, a slice at a time: spreading a whole
// large file into one call overflows the engine's argument limit. Slices
// are a multiple of 3 bytes long, so their encodings join without padding
// in between.
export function toBase64(bytes: Uint8Array): string {
  const SLICE = 3 * 8192;
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += SLICE) {
    parts.push(btoa(String.fromCharCode(...bytes.subarray(i, i + SLICE))));
  }
  return parts.join("");
}

// The core's refusals of a file that does not open, by their exact texts;
// every other failure is shown as the core wrote it.
const REFUSAL_KEYS: Record<string, string> = {
  "This PDF is password-protected": "dashboard.errorPdfPassword",
  "This file cannot be read as a PDF. It may be damaged.": "dashboard.errorPdfUnreadable",
  "This file cannot be read as a DOCX. It may be damaged.": "dashboard.errorDocxUnreadable",
};

export function refusalKey(failure: string): string | null {
  return Object.prototype.hasOwnProperty.call(REFUSAL_KEYS, failure) ? REFUSAL_KEYS[failure] : null;
}
