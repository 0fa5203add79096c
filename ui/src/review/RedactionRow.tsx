// One finding in the review sidebar: its text, replacement and confidence,
// with approve, reject and edit controls, or the replacement's edit field.
// Drawn again only when its own properties change.
import { memo, type KeyboardEvent, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import type { Redaction } from "../client/commands";
import { format_confidence } from "./sidebarModel";

export interface RedactionRowProps {
  redaction: Redaction;
  selected: boolean;
  editing: boolean;
  editText: string;
  onSelect: (id: string) => void;
  onApprove: (id: string) => void;
  onReject: (id: string) => void;
  onStartEdit: (redaction: Redaction) => void;
  onEditText: (text: string) => void;
  onCommitEdit: (id: string) => void;
  onCancelEdit: () => void;
}

function RedactionRow(props: RedactionRowProps) {
  const { redaction: r, selected, editing, editText } = props;
  const { t } = useTranslation();
  // A click on a control does not select the row.
  const control = (fn: () => void) => (e: MouseEvent) => {
    e.stopPropagation();
    fn();
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      props.onCommitEdit(r.id);
    } else if (e.key === "Escape") {
      e.preventDefault();
      props.onCancelEdit();
    }
  };
  return (
    <div
      className={`sidebar-row${selected ? " sidebar-row-selected" : ""}`}
      data-testid="sidebar-row"
      data-id={r.id}
      data-status={r.status}
      onClick={() => props.onSelect(r.id)}
    >
      <div className="sidebar-row-line">
        <span className="sidebar-row-text">{r.original_text}</span>
        {editing ? (
          <input
            className="sidebar-row-edit"
            data-testid="sidebar-edit"
            autoFocus
            value={editText}
            onChange={(e) => props.onEditText(e.target.value)}
            onKeyDown={onKeyDown}
          />
        ) : (
          <span className="sidebar-row-controls">
            <button
              type="button"
              className={`sidebar-control sidebar-approve${r.status === "approved" ? " sidebar-control-on" : ""}`}
              title={t("sidebar.approve")}
              data-testid="sidebar-approve"
              onClick={control(() => props.onApprove(r.id))}
            >
              ✓
            </button>
            <button
              type="button"
              className={`sidebar-control sidebar-reject${r.status === "rejected" ? " sidebar-control-on" : ""}`}
              title={t("sidebar.reject")}
              data-testid="sidebar-reject"
              onClick={control(() => props.onReject(r.id))}
            >
              ✕
            </button>
            <button
              type="button"
              className="sidebar-control sidebar-edit"
              title={t("sidebar.editReplacement")}
              data-testid="sidebar-start-edit"
              onClick={control(() => props.onStartEdit(r))}
            >
              ✎
            </button>
          </span>
        )}
      </div>
      <div className="sidebar-row-detail">
        <span className="sidebar-row-replacement">{`→ ${r.replacement}`}</span>
        <span className="sidebar-row-confidence">{format_confidence(r.confidence)}</span>
      </div>
    </div>
  );
}

export default memo(RedactionRow);
