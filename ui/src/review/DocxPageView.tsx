// One DOCX page: a white sheet with the document's non-blank lines, wrapped to
// the sheet and always selectable, and the highlight boxes over the characters
// of each finding as the sheet draws them (a paragraph is one line of the
// layout, so a box over the whole line would hide a whole paragraph).
import { Fragment, memo, useLayoutEffect, useMemo, useRef, useState, type ReactElement } from "react";
import { category_color } from "./categories";
import HighlightBox from "./HighlightBox";
import type { PageLayout } from "./layout";
import { place_redaction, type PageRedaction, type RedactionMatch, type SpanPiece } from "./placement";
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

interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The measured boxes of the pieces of text already asked for, by piece, for
// one page layout and one flow of the sheet.
interface Measured {
  page: PageLayout | null;
  reflow: number;
  rects: Map<string, Rect[]>;
  /** The findings whose pieces are all in `rects`. */
  done: WeakSet<RedactionMatch<PageRedaction>>;
}

const pieceKey = (p: SpanPiece) => `${p.span}:${p.from}:${p.to}`;

// The boxes are drawn in blocks of this many findings; a block whose findings,
// measurements and selection are unchanged is kept as it was drawn.
const BLOCK = 100;

interface Block {
  matches: RedactionMatch<PageRedaction>[];
  rects: Map<string, Rect[]>;
  selectedId: string | null;
  advancedMode: boolean;
  onSelect: (id: string) => void;
  /** Every piece of the block's findings was measured when it was drawn. */
  complete: boolean;
  element: ReactElement;
}

const sameList = <T,>(a: readonly T[], b: readonly T[]) => a.length === b.length && a.every((x, i) => x === b[i]);

// The boxes of a piece's characters as the sheet lays them out, one per drawn
// line fragment; the layout's line rectangle where the text cannot be measured.
function measure(sheet: HTMLElement, origin: DOMRect, pageData: PageLayout, piece: SpanPiece): Rect[] {
  let block = sheet.children[piece.span] as HTMLElement | undefined;
  if (block?.dataset.span !== String(piece.span)) block = sheet.querySelector<HTMLElement>(`[data-span="${piece.span}"]`) ?? undefined;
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
    return [{ x: span.x, y: span.y, width: span.width, height: span.height }];
  }
  return rects.map((r) => ({ x: r.left - origin.left - sheet.clientLeft, y: r.top - origin.top - sheet.clientTop, width: r.width, height: r.height }));
}

function DocxPageView(props: DocxPageViewProps) {
  const { pageData, pageIdx, redactions, selectedId, onSelectRedaction, advancedMode, onManualRedaction } = props;
  const sheetRef = useRef<HTMLDivElement>(null);
  const { popup, onMouseUp, redact, close } = useSelectionPopup(sheetRef, pageIdx, advancedMode, onManualRedaction);
  // Each finding is placed once per layout: a changed finding is a new record.
  const placed = useRef<{ page: PageLayout; byFinding: WeakMap<PageRedaction, RedactionMatch<PageRedaction>> } | null>(null);
  const matches = useMemo(() => {
    if (placed.current?.page !== pageData) placed.current = { page: pageData, byFinding: new WeakMap() };
    const byFinding = placed.current.byFinding;
    const out: RedactionMatch<PageRedaction>[] = [];
    for (const r of redactions) {
      if (r.page !== pageIdx || r.status === "rejected") continue;
      let m = byFinding.get(r);
      if (!m) byFinding.set(r, (m = place_redaction(pageData, r)));
      out.push(m);
    }
    return out;
  }, [pageData, pageIdx, redactions]);
  // Bumped when the sheet's text may have moved: fonts loaded, sheet resized.
  const [reflow, setReflow] = useState(0);
  // Pieces are measured once each; a change of findings measures only the new ones.
  const measured = useRef<Measured>({ page: null, reflow: -1, rects: new Map(), done: new WeakSet() });
  const [measures, setMeasures] = useState(0);

  useLayoutEffect(() => {
    const sheet = sheetRef.current;
    if (!sheet) return;
    const m = measured.current;
    if (m.page !== pageData || m.reflow !== reflow) measured.current = { page: pageData, reflow, rects: new Map(), done: new WeakSet() };
    const { rects, done } = measured.current;
    let origin: DOMRect | null = null;
    for (const match of matches) {
      if (done.has(match)) continue;
      for (const piece of match.pieces) {
        const key = pieceKey(piece);
        if (rects.has(key)) continue;
        origin ??= sheet.getBoundingClientRect();
        rects.set(key, measure(sheet, origin, pageData, piece));
      }
      done.add(match);
    }
    if (origin || measured.current !== m) setMeasures((n) => n + 1);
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

  // One element for all lines, so that a drawing of the boxes does not visit them.
  const lines = useMemo(
    () => (
      <>
        {pageData.textSpans.map((span, i) => (
          <div key={i} data-span={i} className="page-docx-line" style={{ minHeight: span.height }}>
            {span.text}
          </div>
        ))}
      </>
    ),
    [pageData],
  );

  // `measures` counts the measurements made into the ref.
  const blocks = useRef<Block[]>([]);
  const boxes = useMemo(() => {
    const rects = measured.current.page === pageData ? measured.current.rects : null;
    if (!rects) return (blocks.current = []);
    const next: Block[] = [];
    for (let at = 0; at < matches.length; at += BLOCK) {
      const part = matches.slice(at, at + BLOCK);
      const selected = part.some((m) => m.redaction.id === selectedId) ? selectedId : null;
      const old = blocks.current[next.length];
      if (old && old.complete && old.rects === rects && old.selectedId === selected && old.advancedMode === advancedMode && old.onSelect === onSelectRedaction && sameList(old.matches, part)) {
        next.push(old);
        continue;
      }
      let complete = true;
      const drawn: ReactElement[] = [];
      for (const m of part)
        m.pieces.forEach((piece, k) => {
          const measuredRects = rects.get(pieceKey(piece));
          if (!measuredRects) complete = false;
          measuredRects?.forEach((rect, j) =>
            drawn.push(
              <HighlightBox
                key={`${m.redaction.id}:${k}:${j}`}
                redactionId={m.redaction.id}
                rect={rect}
                color={category_color(m.redaction.category)}
                approved={m.redaction.status === "approved"}
                selected={m.redaction.id === selected}
                glow={false}
                title={`${m.redaction.category}: ${m.redaction.original_text}`}
                advancedMode={advancedMode}
                onSelect={onSelectRedaction}
              />,
            ),
          );
        });
      next.push({ matches: part, rects, selectedId: selected, advancedMode, onSelect: onSelectRedaction, complete, element: <Fragment key={next.length}>{drawn}</Fragment> });
    }
    return (blocks.current = next);
  }, [matches, measures, pageData, selectedId, advancedMode, onSelectRedaction]);

  return (
    <div
      ref={sheetRef}
      className={advancedMode ? "page-docx page-docx-advanced" : "page-docx"}
      data-testid="docx-page"
      data-page-idx={pageIdx}
      style={{ width: pageData.width, minHeight: pageData.height }}
      onMouseUp={onMouseUp}
    >
      {lines}
      {popup && <SelectionPopup x={popup.x} y={popup.y} text={popup.text} onRedact={redact} onClose={close} />}
      {boxes.map((b) => b.element)}
    </div>
  );
}

// Drawn again only when its own page, findings or selection change.
export default memo(DocxPageView);
