// The sensitive-data overview. Placeholder until it is built.
import ScreenPlaceholder from "../shell/ScreenPlaceholder";

export interface EntitiesViewProps {
  onOpenDocument: (id: string, fileType: string) => void;
}

export default function EntitiesView(_props: EntitiesViewProps) {
  return <ScreenPlaceholder name="Sensitive data overview" />;
}
