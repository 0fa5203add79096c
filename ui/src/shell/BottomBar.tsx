// The navigation of a narrow window: a bar along the bottom edge, each
// item an icon above its label.
import { useTranslation } from "react-i18next";
import { isDisabled, NAV_ITEMS } from "./navigation";
import type { NavProps } from "./NavRail";
import "./BottomBar.css";

export default function BottomBar({ currentView, currentDocumentId, onNavigate }: NavProps) {
  const { t } = useTranslation();
  return (
    <nav className="bar bg-sidebar safe-area-bottom" data-testid="bottom-bar">
      {NAV_ITEMS.map(({ id, label, Icon }) => {
        const disabled = isDisabled(id, currentDocumentId);
        const state = id === currentView ? "active" : disabled ? "disabled" : "idle";
        return (
          <button
            key={id}
            type="button"
            className={`bar-item bar-item-${state}`}
            disabled={disabled}
            data-testid={`bar-${id}`}
            onClick={() => onNavigate(id)}
          >
            <Icon size={20} />
            <span className="bar-label">{t(label)}</span>
          </button>
        );
      })}
    </nav>
  );
}
