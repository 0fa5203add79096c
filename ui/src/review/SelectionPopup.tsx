// The dark popup above a text selection in advanced mode: the selected text,
// "Redact" and a close mark.
import { useTranslation } from "react-i18next";
import "./SelectionPopup.css";

export interface SelectionPopupProps {
  x: number;
  y: number;
  text: string;
  onRedact: () => void;
  onClose: () => void;
}

export default function SelectionPopup({ x, y, text, onRedact, onClose }: SelectionPopupProps) {
  const { t } = useTranslation();
  return (
    <div className="page-popup" data-testid="selection-popup" style={{ left: x, top: y }} onMouseUp={(e) => e.stopPropagation()}>
      <span className="page-popup-text">"{text}"</span>
      <button type="button" className="page-popup-redact" data-testid="selection-redact" onClick={onRedact}>
        {t("viewer.redact")}
      </button>
      <button type="button" className="page-popup-close" aria-label="✕" onClick={onClose}>
        ✕
      </button>
    </div>
  );
}
