// The language drop-down of the settings screen.
import { useTranslation } from "react-i18next";
import { LANGUAGES } from "./index";
import "./LanguageSelect.css";

export function selectedLanguage(current: string | undefined): string {
  const code = (current || "en").slice(0, 2);
  return LANGUAGES.some((l) => l.code === code) ? code : LANGUAGES[0].code;
}

export default function LanguageSelect() {
  const { i18n } = useTranslation();
  const value = selectedLanguage(i18n.language);
  return (
    <select
      className="language-select"
      data-testid="language-select"
      value={value}
      onChange={(e) => {
        if (e.target.value !== value) void i18n.changeLanguage(e.target.value);
      }}
    >
      {LANGUAGES.map((l) => (
        <option key={l.code} value={l.code}>
          {l.label}
        </option>
      ))}
    </select>
  );
}
