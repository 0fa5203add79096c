// One category of findings in the review sidebar: a header with the
// category's dot, label and "Approve {{count}}", then those of its rows that
// the list draws, each at its place in the group's full height.
import { useTranslation } from "react-i18next";
import type { Redaction } from "../client/commands";
import { category_color, category_display_name } from "./categories";
import RedactionRow, { type RedactionRowProps } from "./RedactionRow";

export type RowHandlers = Omit<RedactionRowProps, "redaction" | "selected" | "editing" | "editText">;

/** A drawn row: its line in the list and its top within the group. */
export interface GroupRow {
  redaction: Redaction;
  index: number;
  top: number;
}

export interface RedactionGroupProps extends RowHandlers {
  category: string;
  /** Rows of the group, drawn or not. */
  count: number;
  /** The group's place in the list and its height with all its rows. */
  top: number;
  height: number;
  /** Line of the header in the list. */
  headerIndex: number;
  rows: GroupRow[];
  /** Measures a drawn line (it carries its line number in data-index). */
  measure: (el: HTMLElement | null) => void;
  selectedId: string | null;
  editingId: string | null;
  editText: string;
  onApproveGroup: (category: string) => void;
}

export default function RedactionGroup(props: RedactionGroupProps) {
  const { category, count, top, height, headerIndex, rows, measure, selectedId, editingId, editText, onApproveGroup, ...handlers } = props;
  const { t } = useTranslation();
  return (
    <section className="sidebar-group" data-testid="sidebar-group" data-category={category} style={{ top, height }}>
      <div className="sidebar-group-header" data-index={headerIndex} ref={measure}>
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
          {t("sidebar.approveCount", { count })}
        </button>
      </div>
      {rows.map(({ redaction: r, index, top: rowTop }) => (
        <div key={r.id} className="sidebar-line" data-index={index} ref={measure} style={{ top: rowTop }}>
          <RedactionRow
            redaction={r}
            selected={r.id === selectedId}
            editing={r.id === editingId}
            editText={r.id === editingId ? editText : ""}
            {...handlers}
          />
        </div>
      ))}
    </section>
  );
}
