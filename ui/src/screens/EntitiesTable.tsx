// The overview's table of distinct findings with sortable headers and the
// line that says how many of all records show. A long finding shortens
// with an ellipsis (the whole text on hover) so every column stays in the
// panel; where even that is too wide the table scrolls inside it.
import { useTranslation } from "react-i18next";
import type { EntitySummary } from "../client/commands";
import { category_color, category_display_name } from "../review/categories";
import { isHighRisk, type SortKey, type SortOrder } from "./entitiesModel";

interface Props {
  rows: EntitySummary[];
  total: number;
  sort: SortOrder;
  onSort(key: SortKey): void;
}

const COLUMNS: { key: SortKey; label: string; right: boolean }[] = [
  { key: "text", label: "entities.entity", right: false },
  { key: "category", label: "entities.category", right: false },
  { key: "occurrences", label: "entities.occurrences", right: true },
  { key: "documents", label: "entities.documents", right: true },
];

export default function EntitiesTable({ rows, total, sort, onSort }: Props) {
  const { t } = useTranslation();
  const arrow = (key: SortKey) => (sort.key === key ? (sort.direction === "asc" ? " ▲" : " ▼") : "");
  return (
    <>
      <div className="entities-table-scroll">
        <table className="entities-table" data-testid="entities-table">
          <thead>
            <tr>
              {COLUMNS.map((c) => (
                <th
                  key={c.key}
                  className={`entities-sortable${c.right ? " entities-right" : ""}`}
                  data-testid={`entities-sort-${c.key}`}
                  onClick={() => onSort(c.key)}
                >
                  {t(c.label)}
                  {arrow(c.key)}
                </th>
              ))}
              <th className="entities-right">{t("entities.risk")}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={`${r.category}\u0000${r.normalized_text}`} data-testid="entities-row">
                <td className="entities-text" title={r.normalized_text}>
                  {r.normalized_text}
                </td>
                <td className="entities-cell-muted">
                  <span className="entities-category">
                    <span className="entities-dot" style={{ backgroundColor: category_color(r.category) }} />
                    {category_display_name(r.category, t)}
                  </span>
                </td>
                <td className="entities-right entities-cell-muted entities-count">{r.occurrence_count}</td>
                <td className="entities-right entities-cell-muted">{r.document_count}</td>
                <td className="entities-right">
                  {isHighRisk(r.category) ? (
                    <span className="entities-risk entities-risk-high">{t("entities.riskHigh")}</span>
                  ) : (
                    <span className="entities-risk entities-risk-normal">{t("entities.riskNormal")}</span>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div className="entities-showing" data-testid="entities-showing">
        {t("entities.showing", { shown: rows.length, total })}
      </div>
    </>
  );
}
