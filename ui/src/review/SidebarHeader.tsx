// The top of the review sidebar: title, counters, "Approve All" and
// "Export Clean", the export message and the advanced-mode switch.
import { useTranslation } from "react-i18next";
import type { Counters } from "./sidebarModel";

export interface SidebarHeaderProps {
  counters: Counters;
  exporting: boolean;
  message: string | null;
  advancedMode: boolean;
  onApproveAll: () => void;
  onExport: () => void;
  onToggleAdvanced: () => void;
}

export default function SidebarHeader(props: SidebarHeaderProps) {
  const { counters, exporting, message, advancedMode } = props;
  const { t } = useTranslation();
  return (
    <div className="sidebar-header">
      <h2 className="sidebar-title">{t("sidebar.title")}</h2>
      <div className="sidebar-counters" data-testid="sidebar-counters">
        <span data-testid="sidebar-total">{t("sidebar.total", { count: counters.total })}</span>
        <span data-testid="sidebar-pending">{t("sidebar.pending", { count: counters.pending })}</span>
        <span className="sidebar-counter-approved" data-testid="sidebar-approved">
          {t("sidebar.approved", { count: counters.approved })}
        </span>
      </div>
      <div className="sidebar-actions">
        <button
          type="button"
          className="sidebar-button sidebar-approve-all"
          data-testid="sidebar-approve-all"
          disabled={counters.pending === 0}
          onClick={props.onApproveAll}
        >
          {t("sidebar.approveAll")}
        </button>
        <button
          type="button"
          className="sidebar-button sidebar-export"
          data-testid="sidebar-export"
          disabled={exporting || counters.approved === 0}
          onClick={props.onExport}
        >
          {exporting ? t("sidebar.exporting") : t("sidebar.exportClean")}
        </button>
      </div>
      {message !== null && (
        <div className="sidebar-message" data-testid="sidebar-message" role="alert">
          {message}
        </div>
      )}
      <button
        type="button"
        className={`sidebar-advanced${advancedMode ? " sidebar-advanced-on" : ""}`}
        data-testid="sidebar-advanced"
        onClick={props.onToggleAdvanced}
      >
        {advancedMode ? t("sidebar.exitAdvanced") : t("sidebar.enterAdvanced")}
      </button>
    </div>
  );
}
