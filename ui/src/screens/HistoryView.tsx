// The history screen. Placeholder until it is built.
import ScreenPlaceholder from "../shell/ScreenPlaceholder";

export interface HistoryViewProps {
  onOpenDocument: (id: string, fileType: string) => void;
}

export default function HistoryView(_props: HistoryViewProps) {
  return <ScreenPlaceholder name="History" />;
}
