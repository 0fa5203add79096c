// The history screen: the stored documents, newest first, searchable by
// file name; each opens for review, opens its clean export, or is deleted.
// A table in a wide window, cards in a narrow one. A clean export that
// cannot be opened is said so, with where the file is.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { deleteDocument, openFailureReason, openFile } from "../client/commands";
import { useNarrowWindow } from "../shell/narrowWindow";
import HistoryCards from "./HistoryCards";
import HistoryTable from "./HistoryTable";
import { hasCleanExport, type HistoryActions } from "./historyActions";
import { useHistoryList } from "./useHistoryList";
import "./HistoryView.css";

export interface HistoryViewProps {
  onOpenDocument: (id: string, fileType: string) => void;
}

export default function HistoryView({ onOpenDocument }: HistoryViewProps) {
  const { t } = useTranslation();
  const narrow = useNarrowWindow();
  const [search, setSearch] = useState("");
  const { documents, loading, removeDocument } = useHistoryList(search);
  const [openFailure, setOpenFailure] = useState<{ path: string; reason: string } | null>(null);

  const actions: HistoryActions = {
    open: (doc) => onOpenDocument(doc.id, doc.file_type),
    viewClean: (doc) => {
      if (!hasCleanExport(doc)) return;
      const path = doc.clean_path!;
      setOpenFailure(null);
      openFile(path).catch((err) => setOpenFailure({ path, reason: openFailureReason(err) }));
    },
    // A failed delete shows nothing and changes nothing.
    remove: (doc) => {
      deleteDocument(doc.id).then(
        () => removeDocument(doc.id),
        () => {},
      );
    },
  };

  let body;
  if (loading) body = <p className="history-loading">{t("history.loading")}</p>;
  else if (documents.length === 0) body = <p className="history-empty">{t("history.empty")}</p>;
  else if (narrow) body = <HistoryCards documents={documents} actions={actions} />;
  else body = <HistoryTable documents={documents} actions={actions} />;

  return (
    <div className="history" data-testid="history-view">
      <div className="history-content">
        <h1 className="history-title">{t("history.title")}</h1>
        <input
          className="history-search"
          data-testid="history-search"
          type="text"
          value={search}
          placeholder={t("history.search")}
          onChange={(e) => setSearch(e.target.value)}
        />
        {openFailure && (
          <p className="history-error" role="alert" data-testid="history-open-failed">
            {t("history.openFailed", { error: openFailure.reason, path: openFailure.path })}
          </p>
        )}
        {body}
      </div>
    </div>
  );
}
