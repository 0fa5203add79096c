// The history list as a table (wide window).
import { useTranslation } from "react-i18next";
import type { Document } from "../client/commands";
import { localDate } from "./formatDate";
import { hasCleanExport, type HistoryActions } from "./historyActions";
import StatusBadge from "./StatusBadge";

export default function HistoryTable({ documents, actions }: { documents: Document[]; actions: HistoryActions }) {
  const { t, i18n } = useTranslation();
  return (
    <div className="history-panel">
      <table className="history-table" data-testid="history-table">
        <thead>
          <tr>
            <th>{t("history.filename")}</th>
            <th>{t("history.date")}</th>
            <th>{t("history.pii")}</th>
            <th>{t("history.status")}</th>
            <th className="history-actions-cell">{t("history.actions")}</th>
          </tr>
        </thead>
        <tbody>
          {documents.map((doc) => (
            <tr key={doc.id} data-testid="history-row" data-id={doc.id}>
              <td className="history-name">{doc.filename}</td>
              <td className="history-muted">{localDate(doc.created_at, i18n.language)}</td>
              <td className="history-muted">{doc.pii_count}</td>
              <td>
                <StatusBadge status={doc.status} />
              </td>
              <td className="history-actions-cell">
                <span className="history-links">
                  <button type="button" className="history-link history-link-open" onClick={() => actions.open(doc)}>
                    {t("history.open")}
                  </button>
                  {hasCleanExport(doc) && (
                    <button type="button" className="history-link history-link-clean" onClick={() => actions.viewClean(doc)}>
                      {t("history.viewClean", "View Clean")}
                    </button>
                  )}
                  <button type="button" className="history-link history-link-delete" onClick={() => actions.remove(doc)}>
                    {t("history.delete")}
                  </button>
                </span>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
