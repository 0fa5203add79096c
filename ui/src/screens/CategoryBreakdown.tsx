// The category chips of the overview: each shows its count and selects
// (or, when selected, clears) the table's category filter.
import { useTranslation } from "react-i18next";
import { category_color, category_display_name } from "../review/categories";
import type { CategoryChip } from "./entitiesModel";

interface Props {
  chips: CategoryChip[];
  filter: string;
  onSelect(category: string): void;
  onClear(): void;
}

export default function CategoryBreakdown({ chips, filter, onSelect, onClear }: Props) {
  const { t } = useTranslation();
  return (
    <div className="entities-breakdown">
      <h2 className="entities-breakdown-title">{t("entities.categoryBreakdown")}</h2>
      <div className="entities-chips">
        {chips.map(({ category, count }) => (
          <button
            key={category}
            type="button"
            className={`entities-chip${filter === category ? " entities-chip-selected" : ""}`}
            data-testid="entities-chip"
            data-category={category}
            aria-pressed={filter === category}
            onClick={() => onSelect(category)}
          >
            <span className="entities-dot" style={{ backgroundColor: category_color(category) }} />
            {category_display_name(category, t)} ({count})
          </button>
        ))}
        {filter !== "all" && (
          <button type="button" className="entities-chip entities-chip-clear" data-testid="entities-clear-filter" onClick={onClear}>
            {t("entities.clearFilter")}
          </button>
        )}
      </div>
    </div>
  );
}
