// Loads the interface's own faces as the page starts. A face that a screen
// first asks for later (the findings' monospaced text, say) is fetched and
// decoded only then, and its arrival lays the whole page out again, in the
// middle of the work that first showed it. Latin Extended still loads only
// when a page shows one of its characters.

const FACES = ["400 16px Inter", "500 16px Inter", "600 16px Inter", "700 16px Inter", "400 16px 'JetBrains Mono'", "500 16px 'JetBrains Mono'"];

export function load_fonts(fonts: FontFaceSet | undefined = globalThis.document?.fonts): void {
  // A face that fails to load leaves the fallback in place, as it would later.
  for (const face of FACES) fonts?.load(face).catch(() => undefined);
}
