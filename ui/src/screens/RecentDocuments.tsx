// The ten newest documents under the overview; a row opens its document.
import { useTranslation } from "react-i18next";
import type { Document } from "../client/commands";
import { RECENT_DOCUMENTS } from "./entitiesModel";
import { localDate } from "./formatDate";
import StatusBadge from "./StatusBadge";

interface Props {
  documents: Document[];
  onOpenDocument: (id: string, fileType: string) => void;
}

export default function RecentDocuments({ documents, onOpenDocument }: Props) {
  const { t, i18n } = useTranslation();
  return (
    <div className="entities-recent">
      <div className="entities-recent-head">
        <h2 className="entities-recent-title">{t("entities.recentDocuments")}</h2>
      </div>
      {documents.slice(0, RECENT_DOCUMENTS).map((doc) => (
        <div
          key={doc.id}
          className="entities-recent-row"
          data-testid="entities-recent-row"
          role="button"
          tabIndex={0}
          onClick={() => onOpenDocument(doc.id, doc.file_type)}
          onKeyDown={(e) => {
            if (e.key === "Enter" || e.key === " ") onOpenDocument(doc.id, doc.file_type);
          }}
        >
          <div className="entities-recent-left">
            <span className="entities-recent-name">{doc.filename}</span>
            <span className="entities-recent-date">{localDate(doc.created_at, i18n.language)}</span>
          </div>
          <div className="entities-recent-right">
            <span className="entities-recent-count">{t("entities.piiCount", { count: doc.pii_count })}</span>
            <StatusBadge status={doc.status} />
          </div>
        </div>
      ))}
    </div>
  );
}
