// The overview's four totals, side by side at every width.
import { useTranslation } from "react-i18next";
import type { Totals } from "./entitiesModel";

export default function EntitiesTotals({ totals }: { totals: Totals }) {
  const { t } = useTranslation();
  const cards = [
    { id: "documents", value: totals.documents, label: t("entities.documentsProcessed") },
    { id: "unique", value: totals.unique, label: t("entities.uniqueEntities") },
    { id: "occurrences", value: totals.occurrences, label: t("entities.totalOccurrences") },
    { id: "high-risk", value: totals.highRisk, label: t("entities.highRiskItems") },
  ];
  return (
    <div className="entities-totals">
      {cards.map((c) => (
        <div key={c.id} className="entities-total" data-testid={`entities-total-${c.id}`}>
          <div className={`entities-total-value entities-total-${c.id}`}>{c.value}</div>
          <div className="entities-total-label">{c.label}</div>
        </div>
      ))}
    </div>
  );
}
