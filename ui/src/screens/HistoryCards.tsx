// The history list as a column of cards (narrow window).
import { useTranslation } from "react-i18next";
import type { Document } from "../client/commands";
import { localDate } from "./formatDate";
import { hasCleanExport, type HistoryActions } from "./historyActions";
import StatusBadge from "./StatusBadge";

export default function HistoryCards({ documents, actions }: { documents: Document[]; actions: HistoryActions }) {
  const { t, i18n } = useTranslation();
  return (
    <div className="history-cards" data-testid="history-cards">
      {documents.map((doc) => (
        <div key={doc.id} className="history-card" data-testid="history-row" data-id={doc.id}>
          <div className="history-card-top">
            <span className="history-card-name">{doc.filename}</span>
            <StatusBadge status={doc.status} />
          </div>
          <div className="history-card-meta">
            <span>{localDate(doc.created_at, i18n.language)}</span>
            <span>
              {t("history.pii")}: {doc.pii_count}
            </span>
          </div>
          <div className="history-card-buttons">
            <button type="button" className="history-button history-button-open" onClick={() => actions.open(doc)}>
              {t("history.open")}
            </button>
            {hasCleanExport(doc) && (
              <button type="button" className="history-button history-button-clean" onClick={() => actions.viewClean(doc)}>
                {t("history.viewClean", "View Clean")}
              </button>
            )}
            <button type="button" className="history-button history-button-delete" onClick={() => actions.remove(doc)}>
              {t("history.delete")}
            </button>
          </div>
        </div>
      ))}
    </div>
  );
}
