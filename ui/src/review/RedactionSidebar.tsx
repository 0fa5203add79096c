// The review panel of one document's findings: totals, "Approve All",
// "Export Clean", the advanced-mode switch and the findings grouped by
// category with approve, reject and edit controls. Wide windows show it as
// the review screen's right column, narrow ones as a bottom sheet. Every
// change goes through the shared findings store; the export run reads the
// store's findings as it starts. The rows' handlers keep their identity, so a
// change draws again only the rows it touches.
import { useCallback, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import * as commands from "../client/commands";
import type { PageImageData, Redaction, RedactionRect } from "../client/commands";
import { run_export, type ExportMessage } from "./exportRun";
import type { RedactionStore } from "./redactionStore";
import SidebarHeader from "./SidebarHeader";
import SidebarList from "./SidebarList";
import SidebarSheet from "./SidebarSheet";
import { count_findings, group_by_category } from "./sidebarModel";
import "./RedactionSidebar.css";

export interface RedactionSidebarProps {
  documentId: string;
  fileType: string;
  // The current document's rectangles (empty until its viewer handed them up).
  getPdfRects: () => RedactionRect[];
  // The current document's flattened pages; rejects with ExportNotReadyError
  // (shell/exportSources) when its viewer has not handed its function up.
  renderFlatPages: () => Promise<PageImageData[]>;
  advancedMode: boolean;
  onToggleAdvanced: () => void;
  redactionsHook: RedactionStore;
  onExportSuccess?: (path: string) => void;
  onOpenFailure?: (path: string, reason: string) => void;
  mobile?: boolean;
}

// A failed decision leaves the list as it was and shows nothing in the panel.
const quietly = (p: Promise<unknown>) =>
  p.catch((err) => console.warn("[Tarnel] Redaction update failed:", err));

export default function RedactionSidebar(props: RedactionSidebarProps) {
  const { redactionsHook: store, mobile = false } = props;
  const { t } = useTranslation();
  const [exporting, setExporting] = useState(false);
  const [message, setMessage] = useState<ExportMessage | null>(null);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [editText, setEditText] = useState("");
  const [expanded, setExpanded] = useState(false);
  const [pressY, setPressY] = useState(0);

  const current = useRef({ store, editText });
  current.current = { store, editText };
  const onSelect = useCallback((id: string) => current.current.store.setSelectedId(id), []);
  const onApprove = useCallback((id: string) => void quietly(current.current.store.updateRedaction(id, "approved")), []);
  const onReject = useCallback((id: string) => void quietly(current.current.store.updateRedaction(id, "rejected")), []);
  const onApproveGroup = useCallback((category: string) => void quietly(current.current.store.bulkApprove(category)), []);
  const onStartEdit = useCallback((r: Redaction) => {
    setEditingId(r.id);
    setEditText(r.replacement);
  }, []);
  const onCommitEdit = useCallback((id: string) => {
    // Sent even when the text is empty; the field closes at once.
    void quietly(current.current.store.updateRedaction(id, "approved", current.current.editText));
    setEditingId(null);
  }, []);
  const onCancelEdit = useCallback(() => setEditingId(null), []);

  const rows = store.redactions;
  const counters = useMemo(() => count_findings(rows), [rows]);
  const groups = useMemo(() => group_by_category(rows), [rows]);

  if (store.loading) {
    return (
      <div className="sidebar-loading" data-testid="sidebar-loading">
        {t("sidebar.loading")}
      </div>
    );
  }

  const onExport = async () => {
    setExporting(true);
    setMessage(null);
    try {
      const outcome = await run_export({
        documentId: props.documentId,
        fileType: props.fileType,
        findings: store.redactions,
        getPdfRects: () => props.getPdfRects(),
        renderFlatPages: () => props.renderFlatPages(),
        exportClean: commands.exportClean,
        exportCleanFlat: commands.exportCleanFlat,
        openFile: commands.openFile,
        onExportSuccess: props.onExportSuccess,
        onOpenFailure: props.onOpenFailure,
      });
      setMessage(outcome);
    } finally {
      setExporting(false);
    }
  };

  const shown = message === null ? null : "key" in message ? t(message.key, message.params) : message.text;

  const panel = (
    <div className="sidebar-panel" data-testid={mobile ? "sidebar-mobile" : "sidebar"}>
      <SidebarHeader
        counters={counters}
        exporting={exporting}
        message={shown}
        advancedMode={props.advancedMode}
        onApproveAll={() => void quietly(store.bulkApprove())}
        onExport={() => void onExport()}
        onToggleAdvanced={props.onToggleAdvanced}
      />
      <SidebarList
        groups={groups}
        selectedId={store.selectedId}
        editingId={editingId}
        editText={editText}
        onApproveGroup={onApproveGroup}
        onSelect={onSelect}
        onApprove={onApprove}
        onReject={onReject}
        onStartEdit={onStartEdit}
        onEditText={setEditText}
        onCommitEdit={onCommitEdit}
        onCancelEdit={onCancelEdit}
      />
    </div>
  );

  if (!mobile) return panel;
  return (
    <SidebarSheet expanded={expanded} onExpandedChange={setExpanded} pressY={pressY} onPress={setPressY}>
      {panel}
    </SidebarSheet>
  );
}
