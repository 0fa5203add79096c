// Where the data lives, and the button that removes all of it: confirmed
// through the dialog first, then the core's reset, then a fresh start of
// the interface so that no screen still holds a removed document.
import { useTranslation } from "react-i18next";
import { resetAppData } from "../client/commands";
import { confirm, message } from "../client/dialog";

export const CLEAR_ALL_FAILED = "Clear all data failed:";

// `reload` is the page's own; a seam for tests.
export async function clearAllData(
  texts: { question: string; title: string; failed: (error: string) => string },
  reload: () => void = () => window.location.reload(),
): Promise<void> {
  let confirmed = false;
  try {
    confirmed = await confirm(texts.question, { title: texts.title });
  } catch (err) {
    console.error(CLEAR_ALL_FAILED, err);
    return;
  }
  if (!confirmed) return;
  try {
    await resetAppData();
  } catch (err) {
    console.error(CLEAR_ALL_FAILED, err);
    await message(texts.failed(String(err)), { title: texts.title, kind: "error" }).catch(() => {});
    return;
  }
  reload();
}

export default function DataRetentionSection() {
  const { t } = useTranslation();
  const clear = () =>
    void clearAllData({
      question: t("settings.clearAllConfirm"),
      title: t("settings.clearAllConfirmTitle"),
      failed: (error) => t("settings.clearAllFailed", { error }),
    });
  return (
    <section className="settings-section">
      <h2 className="settings-heading">{t("settings.dataRetention")}</h2>
      <div className="settings-card">
        <p className="settings-text">{t("settings.dataRetentionDesc")}</p>
        <button type="button" className="settings-button settings-button-danger" data-testid="settings-clear-all" onClick={clear}>
          {t("settings.clearAll")}
        </button>
      </div>
    </section>
  );
}
