// Where the window's text selection starts among a page's spans: each span's
// text is drawn in an element marked data-span with its index.
import type { SpanPoint } from "./placement";

export function selection_start(range: Range, container: Element): SpanPoint | null {
  let node: Node | null = range.startContainer;
  let offset = range.startOffset;
  if (node.nodeType !== Node.TEXT_NODE) {
    const child: Node | undefined = node.childNodes[offset];
    if (!child) return null;
    node = child;
    offset = 0;
  }
  let el: Element | null = node.nodeType === Node.TEXT_NODE ? node.parentElement : (node as Element);
  while (el && el !== container && !el.hasAttribute("data-span")) el = el.parentElement;
  if (!el || el === container || !container.contains(el)) {
    // A selection that begins between spans begins at the next span.
    const next = node.nodeType === Node.ELEMENT_NODE ? (node as Element).querySelector("[data-span]") : null;
    if (!next || !container.contains(next)) return null;
    el = next;
    offset = 0;
  } else if (node !== el.firstChild) {
    offset = 0;
  }
  const span = Number(el.getAttribute("data-span"));
  return Number.isInteger(span) && span >= 0 ? { span, offset } : null;
}
