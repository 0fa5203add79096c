// One DOCX page: a white sheet with the document's non-blank lines, wrapped to
// the sheet and always selectable, and the highlight boxes over the characters
// of each finding as the sheet draws them (a paragraph is one line of the
// layout, so a box over the whole line would hide a whole paragraph).
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { category_color } from "./categories";
import HighlightBox from "./HighlightBox";
import type { PageLayout } from "./layout";
import { place_page_redactions, type PageRedaction, type RedactionMatch } from "./placement";
import SelectionPopup from "./SelectionPopup";
import { useSelectionPopup, type ManualRedactionHandler } from "./useSelectionPopup";
import "./DocxPageView.css";

export interface DocxPageViewProps {
  pageData: PageLayout;
  pageIdx: number;
  redactions: readonly PageRedaction[];
  selectedId: string | null;
  onSelectRedaction: (id: string) => void;
  advancedMode: boolean;
  onManualRedaction: ManualRedactionHandler;
}

interface Box {
  key: string;
  redaction: PageRedaction;
  rect: { x: number; y: number; width: number; height: number };
}

// The boxes of the matched characters as the sheet lays them out, one per
// drawn line fragment; the layout's line rectangle where the text cannot be
// measured.
function measure(sheet: HTMLElement, pageData: PageLayout, matches: RedactionMatch<PageRedaction>[]): Box[] {
  const origin = sheet.getBoundingClientRect();
  const boxes: Box[] = [];
  for (const m of matches) {
    m.pieces.forEach((piece, k) => {
      const block = sheet.querySelector(`[data-span="${piece.span}"]`);
      const node = block?.firstChild;
      const range = document.createRange();
      let rects: DOMRect[] = [];
      if (node && node.nodeType === Node.TEXT_NODE && typeof range.getClientRects === "function") {
        range.setStart(node, Math.min(piece.from, node.textContent?.length ?? 0));
        range.setEnd(node, Math.min(piece.to, node.textContent?.length ?? 0));
        rects = Array.from(range.getClientRects()).filter((r) => r.width > 0 && r.height > 0);
      }
      if (rects.length === 0) {
        const span = pageData.textSpans[piece.span];
        boxes.push({ key: `${m.redaction.id}:${k}`, redaction: m.redaction, rect: { x: span.x, y: span.y, width: span.width, height: span.height } });
        return;
      }
      rects.forEach((r, j) =>
        boxes.push({
          key: `${m.redaction.id}:${k}:${j}`,
          redaction: m.redaction,
          rect: { x: r.left - origin.left - sheet.clientLeft, y: r.top - origin.top - sheet.clientTop, width: r.width, height: r.height },
        }),
      );
    });
  }
  return boxes;
}

export default function DocxPageView(props: DocxPageViewProps) {
  const { pageData, pageIdx, redactions, selectedId, onSelectRedaction, advancedMode, onManualRedaction } = props;
  const sheetRef = useRef<HTMLDivElement>(null);
  const { popup, onMouseUp, redact, close } = useSelectionPopup(sheetRef, pageIdx, advancedMode, onManualRedaction);
  const matches = useMemo(() => place_page_redactions(pageData, pageIdx, redactions), [pageData, pageIdx, redactions]);
  const [boxes, setBoxes] = useState<Box[]>([]);
  // Bumped when the sheet's text may have moved: fonts loaded, sheet resized.
  const [reflow, setReflow] = useState(0);

  useLayoutEffect(() => {
    if (sheetRef.current) setBoxes(measure(sheetRef.current, pageData, matches));
  }, [pageData, matches, reflow]);

  useLayoutEffect(() => {
    let live = true;
    const again = () => live && setReflow((n) => n + 1);
    document.fonts?.ready.then(again);
    const sheet = sheetRef.current;
    const resize = typeof ResizeObserver === "function" && sheet ? new ResizeObserver(again) : null;
    if (resize && sheet) resize.observe(sheet);
    return () => {
      live = false;
      resize?.disconnect();
    };
  }, []);

  return (
    <div
      ref={sheetRef}
      className={advancedMode ? "page-docx page-docx-advanced" : "page-docx"}
      data-testid="docx-page"
      data-page-idx={pageIdx}
      style={{ width: pageData.width, minHeight: pageData.height }}
      onMouseUp={onMouseUp}
    >
      {pageData.textSpans.map((span, i) => (
        <div key={i} data-span={i} className="page-docx-line" style={{ minHeight: span.height }}>
          {span.text}
        </div>
      ))}
      {popup && <SelectionPopup x={popup.x} y={popup.y} text={popup.text} onRedact={redact} onClose={close} />}
      {boxes.map((b) => (
        <HighlightBox
          key={b.key}
          redactionId={b.redaction.id}
          rect={b.rect}
          color={category_color(b.redaction.category)}
          approved={b.redaction.status === "approved"}
          selected={b.redaction.id === selectedId}
          glow={false}
          title={`${b.redaction.category}: ${b.redaction.original_text}`}
          advancedMode={advancedMode}
          onSelect={onSelectRedaction}
        />
      ))}
    </div>
  );
}
