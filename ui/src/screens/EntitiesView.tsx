// The sensitive-data overview: totals over every stored finding, a
// breakdown by category that filters the table, a searchable and sortable
// table of the distinct findings, and the ten newest documents. Loads once
// per mounting; searching, filtering and sorting work on the answers held.
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { CONSOLE_TEXT, getEntitySummary, getHistory, type Document, type EntitySummary } from "../client/commands";
import CategoryBreakdown from "./CategoryBreakdown";
import EntitiesTable from "./EntitiesTable";
import EntitiesTotals from "./EntitiesTotals";
import {
  ALL_CATEGORIES,
  categoryChips,
  ENTITY_HISTORY_LIMIT,
  INITIAL_SORT,
  nextFilter,
  nextSort,
  totals,
  visibleRows,
  type SortOrder,
} from "./entitiesModel";
import RecentDocuments from "./RecentDocuments";
import "./EntitiesView.css";

export interface EntitiesViewProps {
  onOpenDocument: (id: string, fileType: string) => void;
}

export default function EntitiesView({ onOpenDocument }: EntitiesViewProps) {
  const { t } = useTranslation();
  const [summary, setSummary] = useState<EntitySummary[]>([]);
  const [documents, setDocuments] = useState<Document[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState(ALL_CATEGORIES);
  const [sort, setSort] = useState<SortOrder>(INITIAL_SORT);

  useEffect(() => {
    let current = true;
    // Both at once; the first failure ends the wait and drops both answers.
    Promise.all([getEntitySummary(), getHistory(0, ENTITY_HISTORY_LIMIT)]).then(
      ([s, d]) => {
        if (!current) return;
        setSummary(s);
        setDocuments(d);
        setLoading(false);
      },
      (err) => {
        if (!current) return;
        console.error(CONSOLE_TEXT.loadEntities, err);
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, []);

  const sums = useMemo(() => totals(summary, documents), [summary, documents]);
  const chips = useMemo(() => categoryChips(summary), [summary]);
  const rows = useMemo(() => visibleRows(summary, search, filter, sort), [summary, search, filter, sort]);

  let body;
  if (loading) body = <p className="entities-note">{t("entities.loading")}</p>;
  else if (rows.length === 0)
    body = <p className="entities-note">{t(summary.length === 0 ? "entities.emptyNoData" : "entities.emptyNoMatch")}</p>;
  else
    body = (
      <EntitiesTable rows={rows} total={summary.length} sort={sort} onSort={(key) => setSort((s) => nextSort(s, key))} />
    );

  return (
    <div className="entities" data-testid="entities-view">
      <div className="entities-content">
        <h1 className="entities-title">{t("entities.title")}</h1>
        <p className="entities-subtitle">{t("entities.subtitle")}</p>
        <EntitiesTotals totals={sums} />
        {chips.length > 0 && (
          <CategoryBreakdown chips={chips} filter={filter} onSelect={(c) => setFilter((f) => nextFilter(f, c))}
            onClear={() => setFilter(ALL_CATEGORIES)} />
        )}
        <div className="entities-panel">
          <div className="entities-search-area">
            <input
              className="entities-search"
              data-testid="entities-search"
              type="text"
              value={search}
              placeholder={t("entities.searchEntities")}
              onChange={(e) => setSearch(e.target.value)}
            />
          </div>
          {body}
        </div>
        {documents.length > 0 && <RecentDocuments documents={documents} onOpenDocument={onOpenDocument} />}
      </div>
    </div>
  );
}
