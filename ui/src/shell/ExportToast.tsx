// The notice after an export: the exported file's name, until closed, and,
// when the file could not be opened, why and where it is.
import { useTranslation } from "react-i18next";
import { CheckIcon, CrossIcon } from "./icons";
import "./ExportToast.css";

// The part after the last separator; both "/" and "\" count.
export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

export interface ExportToastProps {
  path: string;
  /** Why opening the file failed, or null. */
  openFailure?: string | null;
  onClose: () => void;
}

export default function ExportToast({ path, openFailure = null, onClose }: ExportToastProps) {
  const { t } = useTranslation();
  return (
    <div className="toast" role="status" data-testid="export-toast">
      <CheckIcon size={20} />
      <div className="toast-text">
        <div className="toast-title">{t("toast.exportComplete")}</div>
        <div className="toast-file" data-testid="export-toast-file">
          {fileNameOf(path)}
        </div>
        {openFailure !== null && (
          <div className="toast-open-failed" role="alert" data-testid="export-toast-open-failed">
            {t("toast.openFailed", { error: openFailure, path })}
          </div>
        )}
      </div>
      <button type="button" className="toast-close" onClick={onClose} data-testid="export-toast-close" aria-label="Close">
        <CrossIcon size={16} />
      </button>
    </div>
  );
}
