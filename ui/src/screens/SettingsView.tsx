// The settings screen: language, detection preferences, the redaction
// style of PDF exports (kept in local storage), the on-device model and
// the removal of all stored data.
import { useTranslation } from "react-i18next";
import LanguageSelect from "../i18n/LanguageSelect";
import DataRetentionSection from "./DataRetentionSection";
import DetectionSection from "./DetectionSection";
import ModelSection from "./ModelSection";
import "./SettingsView.css";

export default function SettingsView() {
  const { t } = useTranslation();
  return (
    <div className="settings" data-testid="settings-view">
      <div className="settings-content">
        <h1 className="settings-title">{t("settings.title")}</h1>
        <section className="settings-section settings-section-spaced">
          <h2 className="settings-heading">{t("settings.language")}</h2>
          <LanguageSelect />
        </section>
        <DetectionSection />
        <ModelSection />
        <DataRetentionSection />
      </div>
    </div>
  );
}
