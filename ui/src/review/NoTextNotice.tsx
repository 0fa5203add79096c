// The review pane's notice about pages that have no text (a scanned page, an
// image): nothing on them can be found or placed, so the review says how many
// there are instead of letting an empty list read as "no personal data".
import { useTranslation } from "react-i18next";
import type { PageLayout } from "./layout";

/** The pages whose text is empty or only white space. */
export function pages_without_text(layouts: readonly Pick<PageLayout, "text">[]): number {
  return layouts.filter((l) => l.text.trim() === "").length;
}

export default function NoTextNotice({ count }: { count: number }) {
  const { t } = useTranslation();
  if (count === 0) return null;
  return (
    <div className="viewer-no-text" role="note" data-testid="viewer-no-text">
      {t("viewer.noTextPages", { count })}
    </div>
  );
}
