// The navigation of a wide window: a dark rail at the left edge, icons
// only, settings at the bottom.
import { useTranslation } from "react-i18next";
import { isDisabled, NAV_ITEMS, type NavItem, type ViewId } from "./navigation";
import "./NavRail.css";

export interface NavProps {
  currentView: ViewId;
  currentDocumentId: string | null;
  onNavigate: (view: ViewId) => void;
}

export default function NavRail({ currentView, currentDocumentId, onNavigate }: NavProps) {
  const { t } = useTranslation();
  const button = ({ id, label, Icon }: NavItem) => {
    const disabled = isDisabled(id, currentDocumentId);
    const state = id === currentView ? "active" : disabled ? "disabled" : "idle";
    return (
      <button
        key={id}
        type="button"
        className={`rail-item rail-item-${state}`}
        title={t(label)}
        aria-label={t(label)}
        disabled={disabled}
        data-testid={`nav-${id}`}
        onClick={() => onNavigate(id)}
      >
        <Icon size={20} />
      </button>
    );
  };
  return (
    <nav className="rail bg-sidebar" data-testid="nav-rail">
      {NAV_ITEMS.filter((i) => i.id !== "settings").map(button)}
      <div className="rail-gap" />
      {NAV_ITEMS.filter((i) => i.id === "settings").map(button)}
    </nav>
  );
}
