// The review pane. Placeholder until the viewer is built: it shows no pages
// and hands no export functions up.
import type { FlatPagesFn, RectsFn } from "../shell/exportSources";
import ScreenPlaceholder from "../shell/ScreenPlaceholder";
import type { RedactionStore } from "./redactionStore";

export interface DocumentViewerProps {
  documentId: string;
  // The shell binds both to this viewer's document id.
  onRectsReady: (fn: RectsFn) => void;
  onFlatPagesReady: (fn: FlatPagesFn) => void;
  advancedMode: boolean;
  redactionsHook: RedactionStore;
}

export default function DocumentViewer(_props: DocumentViewerProps) {
  return <ScreenPlaceholder name="Document viewer" />;
}
