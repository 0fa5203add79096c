// The review's notice above a PDF page whose annotations (form fields, notes)
// hold text: that text is not part of the page's text, so nothing in it is
// found or listed for review; the export covers every one that holds an
// approved text. It is as wide as its page, or as the pane where the page is wider.
import { useTranslation } from "react-i18next";

export default function AnnotationNotice({ page, count, width }: { page: number; count: number; width: number }) {
  const { t } = useTranslation();
  if (count === 0) return null;
  return (
    <div className="viewer-annotations" role="note" data-testid="viewer-annotations" data-page={page} style={{ width: `min(100%, ${width}px)` }}>
      {t("viewer.annotationsUnchecked", { count, page })}
    </div>
  );
}
