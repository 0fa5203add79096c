// Jurisdiction and sensitivity (held by the view alone: the scan applies
// every pattern set and takes no threshold) and the stored redaction style.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { readRedactionStyle, writeRedactionStyle, type RedactionStyle } from "./settingsModel";

const JURISDICTIONS = [
  ["global", "settings.jurisdictionGlobal"],
  ["us", "settings.jurisdictionUS"],
  ["eu", "settings.jurisdictionEU"],
  ["br", "settings.jurisdictionBR"],
  ["de", "settings.jurisdictionDE"],
] as const;

const storage = () => (typeof window !== "undefined" ? window.localStorage : null);

export default function DetectionSection() {
  const { t } = useTranslation();
  const [jurisdiction, setJurisdiction] = useState("global");
  const [sensitivity, setSensitivity] = useState(50);
  const [style, setStyle] = useState<RedactionStyle>(() => readRedactionStyle(storage()));

  const changeStyle = (value: string) => {
    const next: RedactionStyle = value === "text_replace" ? "text_replace" : "black_bar";
    setStyle(next);
    writeRedactionStyle(storage(), next);
  };

  return (
    <section className="settings-section settings-section-spaced">
      <h2 className="settings-heading">{t("settings.detection")}</h2>
      <div className="settings-card settings-rows">
        <div>
          <label className="settings-label" htmlFor="settings-jurisdiction">
            {t("settings.jurisdiction")}
          </label>
          <select
            id="settings-jurisdiction"
            className="settings-select"
            data-testid="settings-jurisdiction"
            value={jurisdiction}
            onChange={(e) => setJurisdiction(e.target.value)}
          >
            {JURISDICTIONS.map(([value, key]) => (
              <option key={value} value={value}>
                {t(key)}
              </option>
            ))}
          </select>
        </div>
        <div>
          <label className="settings-label" htmlFor="settings-sensitivity">
            {t("settings.sensitivity", { value: sensitivity })}
          </label>
          <input
            id="settings-sensitivity"
            className="settings-slider"
            data-testid="settings-sensitivity"
            type="range"
            min={0}
            max={100}
            step={1}
            value={sensitivity}
            onChange={(e) => setSensitivity(Math.round(Number(e.target.value)))}
          />
          <div className="settings-slider-ends">
            <span>{t("settings.fewerDetections")}</span>
            <span>{t("settings.moreDetections")}</span>
          </div>
        </div>
        <div>
          <label className="settings-label" htmlFor="settings-style">
            {t("settings.redactionStyle")}
          </label>
          <select
            id="settings-style"
            className="settings-select"
            data-testid="settings-style"
            value={style}
            onChange={(e) => changeStyle(e.target.value)}
          >
            <option value="black_bar">{t("settings.redactionBlackBar")}</option>
            <option value="text_replace">{t("settings.redactionTextReplace")}</option>
          </select>
          <p className="settings-hint" data-testid="settings-style-desc">
            {t(style === "text_replace" ? "settings.redactionTextReplaceDesc" : "settings.redactionBlackBarDesc")}
          </p>
        </div>
      </div>
    </section>
  );
}
