// The opener plugin's page side: links to web, mail and telephone addresses
// open in the system's handler instead of the application's window.
import { invoke } from "./bridge";

const PROTOCOLS = new Set(["http:", "https:", "mailto:", "tel:"]);

export function externalLink(target: EventTarget | null, origin: string): string | null {
  const el = target instanceof Element ? target.closest("a[href]") : null;
  if (!(el instanceof HTMLAnchorElement)) return null;
  let url: URL;
  try {
    url = new URL(el.href);
  } catch {
    return null;
  }
  if (!PROTOCOLS.has(url.protocol) || url.origin === origin) return null;
  return url.href;
}

export function installLinkOpener(doc: Document = document, origin = window.location.origin) {
  doc.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button > 1) return;
    const url = externalLink(e.target, origin);
    if (!url) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url }).catch((err) => console.error("[Tarnel] open_url failed:", err));
  });
}
