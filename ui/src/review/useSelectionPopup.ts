// The popup state of a page view: set on a mouse release in advanced mode
// from the window's selection, cleared by "Redact", the close mark or an empty
// selection. It also keeps where the selection starts among the page's spans,
// so the manual finding is stored at the selected occurrence.
import { useCallback, useState, type RefObject } from "react";
import type { SpanPoint } from "./placement";
import { selection_start } from "./selectionPoint";

export type ManualRedactionHandler = (pageIdx: number, text: string, at?: SpanPoint | null) => void;

export interface PopupState {
  x: number;
  y: number;
  text: string;
  at: SpanPoint | null;
}

export function useSelectionPopup(containerRef: RefObject<HTMLElement | null>, pageIdx: number, advancedMode: boolean, onManualRedaction: ManualRedactionHandler) {
  const [popup, setPopup] = useState<PopupState | null>(null);

  const onMouseUp = useCallback(() => {
    if (!advancedMode) return;
    const selection = window.getSelection();
    if (!selection || selection.rangeCount === 0 || selection.isCollapsed) {
      setPopup(null);
      return;
    }
    const text = selection.toString().trim();
    if (text === "") {
      setPopup(null);
      return;
    }
    const range = selection.getRangeAt(0);
    const container = containerRef.current;
    if (!container) return;
    const r = range.getBoundingClientRect();
    const p = container.getBoundingClientRect();
    setPopup({ x: r.left - p.left + r.width / 2, y: r.top - p.top - 8, text, at: selection_start(range, container) });
  }, [advancedMode, containerRef]);

  const clear = useCallback(() => {
    setPopup(null);
    window.getSelection()?.removeAllRanges();
  }, []);

  const redact = useCallback(() => {
    if (popup) onManualRedaction(pageIdx, popup.text, popup.at);
    clear();
  }, [popup, pageIdx, onManualRedaction, clear]);

  return { popup, onMouseUp, redact, close: clear };
}
