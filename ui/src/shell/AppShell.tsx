// The root of the interface: the navigation, the one shown screen, the
// current document with its findings store and export functions, and the
// export notice.
import { useCallback, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import DocumentViewer from "../review/DocumentViewer";
import RedactionSidebar from "../review/RedactionSidebar";
import { useRedactionStore } from "../review/redactionStore";
import EntitiesView from "../screens/EntitiesView";
import HistoryView from "../screens/HistoryView";
import SettingsView from "../screens/SettingsView";
import UploadView from "../screens/UploadView";
import BottomBar from "./BottomBar";
import ExportToast from "./ExportToast";
import { createExportSources, type FlatPagesFn, type RectsFn } from "./exportSources";
import { isDisabled, type ViewId } from "./navigation";
import { useNarrowWindow } from "./narrowWindow";
import NavRail from "./NavRail";
import "./AppShell.css";

export default function AppShell() {
  const { t } = useTranslation();
  const narrow = useNarrowWindow();
  const [currentView, setCurrentView] = useState<ViewId>("upload");
  const [currentDocumentId, setCurrentDocumentId] = useState<string | null>(null);
  const [currentFileType, setCurrentFileType] = useState("pdf");
  const [advancedMode, setAdvancedMode] = useState(false);
  const [exportPath, setExportPath] = useState<string | null>(null);
  // Why the exported file could not be opened, for the notice of that export.
  const [openFailure, setOpenFailure] = useState<{ path: string; reason: string } | null>(null);
  const showExport = useCallback((path: string) => {
    setExportPath(path);
    setOpenFailure(null);
  }, []);
  const showOpenFailure = useCallback((path: string, reason: string) => setOpenFailure({ path, reason }), []);
  const store = useRedactionStore(currentDocumentId);
  // Plain references: a new function causes no rendering.
  const sources = useRef(createExportSources()).current;
  const currentId = useRef(currentDocumentId);
  currentId.current = currentDocumentId;

  // The document the upload screen has just stored, until another is opened.
  const [uploadedId, setUploadedId] = useState<string | null>(null);
  const openDocument = useCallback((id: string, fileType?: string) => {
    setCurrentDocumentId(id);
    setCurrentFileType(fileType || "pdf");
    setCurrentView("review");
    setExportPath(null);
    setUploadedId(null);
  }, []);
  const openUploaded = useCallback(
    (id: string, fileType?: string) => {
      openDocument(id, fileType);
      setUploadedId(id);
    },
    [openDocument],
  );

  const navigate = useCallback(
    (view: ViewId) => {
      if (!isDisabled(view, currentId.current)) setCurrentView(view);
    },
    [],
  );

  const toggleAdvanced = useCallback(() => setAdvancedMode((on) => !on), []);
  const getPdfRects = useCallback(() => sources.rectsFor(currentId.current), [sources]);
  const renderFlatPages = useCallback(() => sources.flatPagesFor(currentId.current), [sources]);

  // Bound to the document of the viewer they are given to.
  const viewerHandlers = useMemo(() => {
    const id = currentDocumentId;
    return {
      onRectsReady: (fn: RectsFn) => id && sources.setRects(id, fn),
      onFlatPagesReady: (fn: FlatPagesFn) => id && sources.setFlatPages(id, fn),
    };
  }, [currentDocumentId, sources]);

  const sidebarProps = currentDocumentId && {
    documentId: currentDocumentId,
    fileType: currentFileType,
    getPdfRects,
    renderFlatPages,
    advancedMode,
    onToggleAdvanced: toggleAdvanced,
    redactionsHook: store,
    onExportSuccess: showExport,
    onOpenFailure: showOpenFailure,
  };

  let screen;
  switch (currentView) {
    case "upload":
      screen = <UploadView onDocumentReady={openUploaded} />;
      break;
    case "review":
      screen =
        currentDocumentId && sidebarProps ? (
          <div className="shell-review" data-testid="review-view" data-document-id={currentDocumentId} data-file-type={currentFileType}>
            <div className="shell-review-viewer">
              <DocumentViewer
                key={currentDocumentId}
                documentId={currentDocumentId}
                onRectsReady={viewerHandlers.onRectsReady}
                onFlatPagesReady={viewerHandlers.onFlatPagesReady}
                advancedMode={advancedMode}
                redactionsHook={store}
                justUploaded={uploadedId === currentDocumentId}
              />
            </div>
            <div className="shell-review-sidebar">
              <RedactionSidebar key={currentDocumentId} {...sidebarProps} />
            </div>
            {narrow && <RedactionSidebar key={`${currentDocumentId}-mobile`} {...sidebarProps} mobile />}
          </div>
        ) : (
          <div className="shell-empty" data-testid="no-document">
            {t("viewer.noDocument")}
          </div>
        );
      break;
    case "history":
      screen = <HistoryView onOpenDocument={openDocument} />;
      break;
    case "entities":
      screen = <EntitiesView onOpenDocument={openDocument} />;
      break;
    case "settings":
      screen = <SettingsView />;
      break;
  }

  const nav = { currentView, currentDocumentId, onNavigate: navigate };
  return (
    <div className={`shell ${narrow ? "shell-narrow" : "shell-wide"}`} data-testid="app-shell" data-view={currentView}>
      {!narrow && <NavRail {...nav} />}
      <main className="shell-main">{screen}</main>
      {narrow && <BottomBar {...nav} />}
      {exportPath !== null && (
        <ExportToast
          path={exportPath}
          openFailure={openFailure?.path === exportPath ? openFailure.reason : null}
          onClose={() => setExportPath(null)}
        />
      )}
    </div>
  );
}
