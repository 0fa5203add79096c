// One PDF page: its canvas, painted while the page is near the visible part
// of the viewer and freed when it is far from it (the box keeps the page's
// size, so nothing moves), a transparent text layer in advanced mode, the
// highlight boxes once painted, and the page label.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { PDFDocumentProxy, RenderTask } from "pdfjs-dist";
import { affine, view_boxes } from "./boxGeometry";
import { category_color, category_display_name } from "./categories";
import { ANNOTATIONS_DRAWN } from "./flatPage";
import { font_lookup, span_measure, type FontLookup } from "./glyphWidths";
import HighlightBox from "./HighlightBox";
import type { PageLayout } from "./layout";
import { useWantedOnScreen } from "./pageVisibility";
import { place_page_redactions, type PageRedaction } from "./placement";
import SelectionPopup from "./SelectionPopup";
import { spacing_reader } from "./spacingProbe";
import { useSelectionPopup, type ManualRedactionHandler } from "./useSelectionPopup";
import "./PdfPageView.css";

export interface PdfPageViewProps {
  pageData: PageLayout;
  pageIdx: number;
  redactions: readonly PageRedaction[];
  selectedId: string | null;
  onSelectRedaction: (id: string) => void;
  advancedMode: boolean;
  onManualRedaction: ManualRedactionHandler;
  pageNum: number;
  pdfDoc: PDFDocumentProxy;
}

const isCancel = (err: unknown) => (err as { name?: string } | null)?.name === "RenderingCancelledException";

function PdfPageView(props: PdfPageViewProps) {
  const { pageData, pageIdx, redactions, selectedId, onSelectRedaction, advancedMode, onManualRedaction, pageNum, pdfDoc } = props;
  const { t } = useTranslation();
  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const wanted = useWantedOnScreen(boxRef);
  const [painted, setPainted] = useState(false);
  // The document's fonts, loaded once the page is painted: they place the boxes within their runs.
  const [fonts, setFonts] = useState<{ lookup: FontLookup | undefined } | null>(null);
  const [failed, setFailed] = useState(false);
  const { popup, onMouseUp, redact, close } = useSelectionPopup(boxRef, pageIdx, advancedMode, onManualRedaction);
  const scale = pageData.scale;

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!wanted || !canvas) return;
    let cancelled = false;
    let task: RenderTask | null = null;
    let page: Awaited<ReturnType<PDFDocumentProxy["getPage"]>> | null = null;
    (async () => {
      try {
        page = await pdfDoc.getPage(pageNum);
        if (cancelled) return;
        const viewport = page.getViewport({ scale });
        canvas.width = Math.floor(viewport.width);
        canvas.height = Math.floor(viewport.height);
        const canvasContext = canvas.getContext("2d");
        if (!canvasContext) throw new Error("no 2D context");
        // Annotations are drawn as the flattened export draws them.
        task = page.render({ canvas, canvasContext, viewport, annotationMode: ANNOTATIONS_DRAWN });
        await task.promise;
        if (!cancelled) {
          setFonts({ lookup: font_lookup(page.commonObjs) });
          setPainted(true);
        }
      } catch (err) {
        if (cancelled || isCancel(err)) return;
        console.error("[Tarnel] Render failed:", err);
        setFailed(true);
      }
    })();
    return () => {
      cancelled = true;
      task?.cancel();
      // Frees the pixels now rather than when the element is collected.
      canvas.width = 0;
      canvas.height = 0;
      page?.cleanup();
      setPainted(false);
      setFonts(null);
    };
  }, [wanted, pdfDoc, pageNum, scale]);

  // Each run's text is stretched to its box, so a selection follows the page image.
  const layerRef = useRef<HTMLDivElement>(null);
  const showLayer = advancedMode && painted && !failed;
  useLayoutEffect(() => {
    const layer = layerRef.current;
    if (!showLayer || !layer) return;
    layer.querySelectorAll<HTMLElement>("[data-span]").forEach((el) => {
      const span = pageData.textSpans[Number(el.dataset.span)];
      el.style.transform = "";
      const natural = el.scrollWidth;
      if (span && natural > 0 && span.width > 0) el.style.transform = `scaleX(${span.width / natural})`;
    });
  }, [showLayer, pageData]);

  const matches = useMemo(() => {
    if (!painted) return [];
    // The canvas holds the page as drawn (the highlights lie above it): it shows where each run's spacing lies.
    const ctx = canvasRef.current?.getContext("2d");
    const spacingOf = ctx && pageData.toView ? spacing_reader(ctx, affine(pageData.toView)) : undefined;
    const measureOf = (span: Parameters<typeof span_measure>[0]) => {
      const m = span_measure(span, fonts?.lookup);
      return { ...m, spacing: spacingOf?.(span, m.widths) };
    };
    return place_page_redactions(pageData, pageIdx, redactions).map((m) => ({ ...m, boxes: view_boxes(pageData, m.pieces, measureOf) }));
  }, [painted, fonts, pageData, pageIdx, redactions]);
  const shown = painted && !failed;
  // Kept across the renders that a change of the page's findings causes.
  const label = useMemo(() => t("viewer.page", { number: pageNum }), [t, pageNum]);

  return (
    <div
      ref={boxRef}
      className="page-pdf"
      data-testid="pdf-page"
      data-page-idx={pageIdx}
      data-painted={shown ? "true" : "false"}
      style={{ width: pageData.width, height: pageData.height }}
    >
      {wanted && !failed && <canvas ref={canvasRef} className="page-pdf-canvas" />}
      {showLayer && (
        <div ref={layerRef} className="page-text-layer" data-testid="text-layer" onMouseUp={onMouseUp}>
          {pageData.textSpans.map((span, i) => (
            <span
              key={i}
              data-span={i}
              className="page-text-span"
              style={{ left: span.x, top: span.y, height: span.height, fontSize: span.height * 0.85, lineHeight: `${span.height}px` }}
            >
              {span.text}
            </span>
          ))}
        </div>
      )}
      {popup && <SelectionPopup x={popup.x} y={popup.y} text={popup.text} onRedact={redact} onClose={close} />}
      {shown &&
        matches.map((m) =>
          m.boxes.map((rect, k) => (
            <HighlightBox
              key={`${m.redaction.id}:${k}`}
              redactionId={m.redaction.id}
              rect={rect}
              color={category_color(m.redaction.category)}
              approved={m.redaction.status === "approved"}
              selected={m.redaction.id === selectedId}
              glow
              title={`${category_display_name(m.redaction.category, t) ?? m.redaction.category}: ${m.redaction.original_text}`}
              advancedMode={advancedMode}
              onSelect={onSelectRedaction}
            />
          )),
        )}
      <div className="page-label">{label}</div>
    </div>
  );
}

// Drawn again only when its own page, findings or selection change.
export default memo(PdfPageView);
