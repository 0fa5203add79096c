// The review side panel. Placeholder until the sidebar is built.
import type { PageImageData, RedactionRect } from "../client/commands";
import ScreenPlaceholder from "../shell/ScreenPlaceholder";
import type { RedactionStore } from "./redactionStore";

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
  mobile?: boolean;
}

export default function RedactionSidebar({ mobile }: RedactionSidebarProps) {
  return mobile ? null : <ScreenPlaceholder name="Review sidebar" />;
}
