// One category of findings in the review sidebar: a header with the
// category's dot, label and "Approve {{count}}", then its rows.
import { useTranslation } from "react-i18next";
import type { Redaction } from "../client/commands";
import { category_color, category_display_name } from "./categories";
import RedactionRow, { type RedactionRowProps } from "./RedactionRow";

type RowHandlers = Omit<RedactionRowProps, "redaction" | "selected" | "editing" | "editText">;

export interface RedactionGroupProps extends RowHandlers {
  category: string;
  rows: Redaction[];
  selectedId: string | null;
  editingId: string | null;
  editText: string;
  onApproveGroup: (category: string) => void;
}

export default function RedactionGroup({ category, rows, selectedId, editingId, editText, onApproveGroup, ...handlers }: RedactionGroupProps) {
  const { t } = useTranslation();
  return (
    <section className="sidebar-group" data-testid="sidebar-group" data-category={category}>
      <div className="sidebar-group-header">
        <span className="sidebar-group-title">
          <span className="sidebar-group-dot" style={{ backgroundColor: category_color(category) }} />
          <span className="sidebar-group-label">{category_display_name(category, t) ?? category}</span>
        </span>
        {/* Counts every row of the group, whatever its status; never disabled. */}
        <button
          type="button"
          className="sidebar-group-approve"
          data-testid="sidebar-approve-group"
          onClick={() => onApproveGroup(category)}
        >
          {t("sidebar.approveCount", { count: rows.length })}
        </button>
      </div>
      {rows.map((r) => (
        <RedactionRow
          key={r.id}
          redaction={r}
          selected={r.id === selectedId}
          editing={r.id === editingId}
          editText={editText}
          {...handlers}
        />
      ))}
    </section>
  );
}
