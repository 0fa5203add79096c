// The pill that shows a document's status, in the colours of its value;
// a value outside the three known ones shows itself in grey.
import { useTranslation } from "react-i18next";
import "./StatusBadge.css";

const KNOWN = new Set(["processing", "review", "complete"]);

export default function StatusBadge({ status }: { status: string }) {
  const { t } = useTranslation();
  const tone = KNOWN.has(status) ? status : "other";
  return (
    <span className={`status-badge status-badge-${tone}`} data-testid="status-badge">
      {t(`status.${status}`, status)}
    </span>
  );
}
