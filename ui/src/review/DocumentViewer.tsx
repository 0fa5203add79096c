// The review pane: turns the document into page layouts (a PDF through the PDF
// library, a DOCX from the core's text), shows the pages, has the core scan a
// document that no scan has completed yet while showing its progress, then
// shows the stored findings on the pages. A scan another tab runs shows its
// progress from the first event heard, while the pages are still read. It
// turns a selection into a manual finding at its place and hands the export
// functions up to the shell. The pages stay mounted while the findings and
// the record are fetched again, and each page is given its own findings, so a
// change draws again only the pages it touches.
import { Fragment, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { PDFDocumentProxy } from "pdfjs-dist";
import * as commands from "../client/commands";
import { useDocumentLoader } from "../screens/documentLoader";
import type { Redaction } from "../client/commands";
import type { FlatPagesFn, RectsFn } from "../shell/exportSources";
import AnnotationNotice from "./AnnotationNotice";
import { unchecked_annotation_count } from "./annotationText";
import DocxPageView from "./DocxPageView";
import NoTextNotice, { pages_without_text } from "./NoTextNotice";
import { make_flat_pages_function, make_rects_function } from "./exportRendering";
import { font_lookup, type FontLookup } from "./glyphWidths";
import { docx_page_layout, pdf_page_layout, PDF_SCALE, type PageLayout } from "./layout";
import { base64_bytes, open_pdf } from "./pdfDocument";
import { handed_up, hold_for_view, while_in_use } from "./pdfHandles";
import PdfPageView from "./PdfPageView";
import { create_visibility_watcher, scrolling_ancestor, VisibilityContext, type VisibilityWatcher } from "./pageVisibility";
import { findings_by_page, page_of } from "./pageFindings";
import { selection_offsets, type SpanPoint } from "./placement";
import type { RedactionStore } from "./redactionStore";
import { scan_progress_text } from "./scanProgress";
import { create_scan_registry, needs_scan, type ScanRegistry, type ScanState } from "./scanRegistry";
import "./DocumentViewer.css";

export interface DocumentViewerProps {
  documentId: string;
  onRectsReady: (fn: RectsFn) => void;
  onFlatPagesReady: (fn: FlatPagesFn) => void;
  advancedMode: boolean;
  redactionsHook: RedactionStore;
  /** The document was uploaded just now: if it cannot be opened here, nobody has seen it. */
  justUploaded?: boolean;
}

// One registry for the page: it outlives every viewer.
let registry: ScanRegistry | null = null;
export function scan_registry(): ScanRegistry {
  registry ??= create_scan_registry(
    ({ onScan, onModel }) => {
      const offScan = commands.onScanProgress(onScan);
      const offModel = commands.onLlmProgress(onModel);
      return () => {
        offScan();
        offModel();
      };
    },
    {
      document: (id) => commands.getDocument(id),
      sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
      now: () => Date.now(),
    },
  );
  return registry;
}

interface Run {
  cancelled: boolean;
}

// Marks on the page's timeline for the benchmark: "viewer:<step>" per opening.
const mark = (step: string) => globalThis.performance?.mark?.(`viewer:${step}`);

export default function DocumentViewer({ documentId, onRectsReady, onFlatPagesReady, advancedMode, redactionsHook, justUploaded = false }: DocumentViewerProps) {
  const { t } = useTranslation();
  const loader = useDocumentLoader();
  const { document, loadDocument } = loader;
  const [pdfDoc, setPdfDoc] = useState<PDFDocumentProxy | null>(null);
  // The document's fonts as pages are painted: the export's rectangles are measured with them.
  const [pdfFonts, setPdfFonts] = useState<{ lookup: FontLookup | undefined } | null>(null);
  const [layouts, setLayouts] = useState<PageLayout[]>([]);
  // Per PDF page, its annotations whose text is not checked.
  const [annotated, setAnnotated] = useState<number[]>([]);
  const [pageLoading, setPageLoading] = useState(true);
  const [scanning, setScanning] = useState(false);
  const [scan, setScan] = useState<Pick<ScanState, "progress" | "modelPhase"> | null>(null);
  const [error, setError] = useState<string | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const [watcher, setWatcher] = useState<VisibilityWatcher | null | undefined>(undefined);

  const store = useRef(redactionsHook);
  store.current = redactionsHook;
  const record = useRef(document);
  record.current = document;
  const fresh = useRef(justUploaded);
  fresh.current = justUploaded;
  const removedText = useRef("");
  removedText.current = t("viewer.removedUnreadable");

  useEffect(() => {
    void loadDocument(documentId);
  }, [documentId, loadDocument]);

  // Pages are painted near the visible part of the scrolling column only.
  useLayoutEffect(() => {
    const w = create_visibility_watcher(scrolling_ancestor(rootRef.current));
    setWatcher(w);
    return () => w?.disconnect();
  }, []);

  // The progress of this document's scan, wherever it was started.
  useEffect(() => {
    const reg = scan_registry();
    return reg.watch(documentId, (s) => setScan(s.state === "running" ? { progress: s.progress, modelPhase: s.modelPhase } : null));
  }, [documentId]);

  const fileType = document && document.id === documentId ? document.file_type : undefined;

  useEffect(() => {
    const run: Run = { cancelled: false };
    let releaseView: (() => void) | null = null;
    setPageLoading(true);
    setError(null);
    const finish = () => {
      if (run.cancelled) return;
      setPageLoading(false);
      setScanning(false);
      setScan(null);
    };

    // Scans a document no scan has completed yet, or waits for the scan
    // running for it; then reloads the findings and the record.
    const scan_then_reload = async (pages: string[], label: string) => {
      const reg = scan_registry();
      const held = reg.get(documentId);
      const status = record.current?.status;
      // A scan heard from another tab is given this run too, for when it goes quiet unfinished.
      const current =
        needs_scan(status, held) || held?.state === "running" ? reg.start(documentId, () => commands.scanDocumentText(documentId, pages)) : held;
      if (current?.state === "running") {
        mark("scan-start");
        setScanning(true);
        setScan({ progress: current.progress, modelPhase: current.modelPhase });
        const n = await current.promise;
        mark("scan-end");
        console.log(label, n, "entities found");
        if (run.cancelled) return;
        setScanning(false);
        setScan(null);
      } else if (!(current?.state === "done" && status === "processing")) {
        // No scan to make or wait for, and the record is current: the stored findings only.
        await store.current.reload();
        return;
      }
      // A scan ended (here, or after the record was fetched): findings first, then the record.
      await store.current.reload();
      mark("findings-reloaded");
      if (!run.cancelled) await loadDocument(documentId);
      mark("reloaded");
    };

    // A document uploaded just now that cannot be opened here has been seen
    // by nobody and could never be reviewed: it is removed rather than kept
    // unseen. Any other document keeps its failure.
    const unopenable = async (err: unknown): Promise<never> => {
      if (!run.cancelled && fresh.current && record.current?.status === "processing") {
        console.error(commands.CONSOLE_TEXT.loadDocument, err);
        await commands.deleteDocument(documentId);
        throw new Error(removedText.current);
      }
      throw err;
    };

    const pdf_branch = async () => {
      mark("open");
      const bytes = base64_bytes(await commands.getDocumentBytes(documentId).catch(unopenable));
      if (run.cancelled) return;
      const doc = await open_pdf(bytes).catch(unopenable);
      const release = hold_for_view(doc);
      if (run.cancelled) {
        release();
        return;
      }
      releaseView = release;
      setPdfDoc(doc);
      const built: PageLayout[] = [];
      const counts: number[] = [];
      try {
        for (let n = 1; n <= doc.numPages; n++) {
          const page = await doc.getPage(n);
          const viewport = page.getViewport({ scale: PDF_SCALE });
          const [content, annotations] = await Promise.all([page.getTextContent(), page.getAnnotations()]);
          built.push(pdf_page_layout(n, content.items, viewport));
          counts.push(unchecked_annotation_count(annotations));
          if (n === 1) setPdfFonts({ lookup: font_lookup(page.commonObjs) });
          page.cleanup();
          if (run.cancelled) return;
        }
      } catch (err) {
        await unopenable(err);
      }
      mark("extracted");
      setAnnotated(counts);
      setLayouts(built);
      setPageLoading(false);
      await scan_then_reload(
        built.map((l) => l.text),
        "[Tarnel] PII scan complete:",
      );
    };

    const docx_branch = async () => {
      const texts = await commands.extractDocxText(documentId).catch(unopenable);
      if (run.cancelled) return;
      const built = texts.map((text, k) => docx_page_layout(k, text));
      setLayouts(built);
      setPageLoading(false);
      if (built.some((l) => l.text.length > 0)) {
        await scan_then_reload(
          built.map((l) => l.text),
          "[Tarnel] DOCX PII scan complete:",
        );
      } else {
        await store.current.reload();
        if (!run.cancelled) await loadDocument(documentId);
      }
    };

    if (fileType === undefined) {
      // No record yet: the run that follows its arrival does the work.
      finish();
    } else {
      (fileType === "docx" ? docx_branch() : pdf_branch())
        .catch((err) => {
          console.error(commands.CONSOLE_TEXT.loadDocument, err);
          if (!run.cancelled) setError(commands.failureText(err));
        })
        .finally(finish);
    }
    return () => {
      run.cancelled = true;
      releaseView?.();
    };
  }, [documentId, fileType, loadDocument]);

  // A new document or file type starts from empty pages.
  useEffect(
    () => () => {
      setPdfDoc(null);
      setPdfFonts(null);
      setLayouts([]);
      setAnnotated([]);
    },
    [documentId, fileType],
  );

  const onManualRedaction = useCallback(
    (pageIdx: number, text: string, at?: SpanPoint | null) => {
      const layout = layouts[pageIdx];
      if (text.trim() === "" || !layout) return;
      const placed = selection_offsets(layout, at, text);
      const startOffset = placed ? placed.startOffset : -1;
      const endOffset = placed ? placed.endOffset : 0;
      commands
        .addManualRedaction(documentId, pageIdx, startOffset, endOffset, placed ? placed.text : text, "[REDACTED]", "PersonName")
        .then(async () => {
          await store.current.reload();
          await loadDocument(documentId);
        })
        .catch((err) => console.error(commands.CONSOLE_TEXT.manualRedaction, err));
    },
    [layouts, documentId, loadDocument],
  );

  // The export functions, handed up whenever pages or findings change. They
  // read the store's findings at each call.
  const findings = redactionsHook.redactions;
  const readFindings = useCallback(() => store.current.redactions, []);
  useEffect(() => {
    if (layouts.length === 0) return;
    onRectsReady(make_rects_function(layouts, readFindings, pdfFonts?.lookup));
    // A DOCX has no flat pages: no earlier PDF is needed for an export any more.
    if (fileType === "docx") handed_up(null);
  }, [layouts, findings, onRectsReady, readFindings, fileType, pdfFonts]);
  useEffect(() => {
    if (!pdfDoc || layouts.length === 0) return;
    const flat = make_flat_pages_function(pdfDoc, layouts, readFindings);
    onFlatPagesReady(() => while_in_use(pdfDoc, flat));
    handed_up(pdfDoc);
  }, [pdfDoc, layouts, findings, onFlatPagesReady, readFindings]);

  const byPage = useRef<(readonly Redaction[])[]>([]);
  const pageFindings = useMemo(() => (byPage.current = findings_by_page(findings, layouts.length, byPage.current)), [findings, layouts.length]);
  const selectedId = redactionsHook.selectedId;
  const selectedPage = useMemo(() => page_of(findings, selectedId), [findings, selectedId]);

  const pageCount = fileType === "docx" ? layouts.length : (pdfDoc?.numPages ?? 0);
  // A PDF page without text is a scan or an image: nothing on it is found or covered.
  const textless = useMemo(() => (fileType === "docx" ? 0 : pages_without_text(layouts)), [fileType, layouts]);
  const progressText = useMemo(() => scan_progress_text(t("viewer.scanning"), scan?.progress ?? null, scan?.modelPhase ?? null), [t, scan]);

  let body: React.ReactNode = null;
  const shownError = error ?? loader.error;
  // A refetch of the record keeps the pages shown.
  const fetchingFirst = loader.loading && !(document && document.id === documentId && layouts.length > 0);
  if (pageLoading || fetchingFirst || watcher === undefined) {
    body = (
      <div className="viewer-loading" data-testid="viewer-loading">
        <div className="viewer-loading-ring" />
        <div className="viewer-loading-text">{t("viewer.loading")}</div>
        {/* A scan runs already (another tab's): its progress while the pages are read here. */}
        {scan && (
          <div className="viewer-loading-text" data-testid="viewer-loading-scan">
            {progressText}
          </div>
        )}
      </div>
    );
  } else if (shownError) {
    body = (
      <div className="viewer-error" data-testid="viewer-error">
        <div className="viewer-error-title">{t("viewer.errorTitle")}</div>
        <div>{shownError}</div>
      </div>
    );
  } else if (document && (fileType === "docx" || pdfDoc)) {
    body = (
      <div className="viewer-pane">
        <div className="viewer-header">
          <h2 className="viewer-filename">{document.filename}</h2>
          <div className="viewer-header-right">
            {scanning && (
              <div className="viewer-scanning" data-testid="viewer-scanning">
                <div className="viewer-scanning-ring" />
                <span>{progressText}</span>
              </div>
            )}
            {advancedMode && <span className="viewer-advanced">{t("viewer.advancedMode")}</span>}
            <span className="viewer-page-info" data-testid="viewer-page-info">
              {t("viewer.pageInfo", { count: pageCount, piiCount: document.pii_count })}
            </span>
          </div>
        </div>
        <NoTextNotice count={textless} />
        <VisibilityContext.Provider value={watcher}>
          <div className="viewer-pages">
            {layouts.map((layout, i) =>
              fileType === "docx" ? (
                <DocxPageView
                  key={layout.pageNum}
                  pageData={layout}
                  pageIdx={i}
                  redactions={pageFindings[i]}
                  selectedId={i === selectedPage ? selectedId : null}
                  onSelectRedaction={redactionsHook.setSelectedId}
                  advancedMode={advancedMode}
                  onManualRedaction={onManualRedaction}
                />
              ) : (
                <Fragment key={layout.pageNum}>
                  <AnnotationNotice page={layout.pageNum} count={annotated[i] ?? 0} width={layout.width} />
                  <PdfPageView
                    pageData={layout}
                    pageIdx={i}
                    redactions={pageFindings[i]}
                    selectedId={i === selectedPage ? selectedId : null}
                    onSelectRedaction={redactionsHook.setSelectedId}
                    advancedMode={advancedMode}
                    onManualRedaction={onManualRedaction}
                    pageNum={layout.pageNum}
                    pdfDoc={pdfDoc!}
                  />
                </Fragment>
              ),
            )}
          </div>
        </VisibilityContext.Provider>
      </div>
    );
  }

  return (
    <div ref={rootRef} className="viewer-root" data-testid="document-viewer">
      {body}
    </div>
  );
}
