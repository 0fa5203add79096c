// The settings screen. Placeholder until it is built; the language can
// already be chosen.
import LanguageSelect from "../i18n/LanguageSelect";
import ScreenPlaceholder from "../shell/ScreenPlaceholder";

export default function SettingsView() {
  return (
    <div style={{ height: "100%", display: "flex", flexDirection: "column" }}>
      <div style={{ maxWidth: 320, padding: 24 }}>
        <LanguageSelect />
      </div>
      <ScreenPlaceholder name="Settings" />
    </div>
  );
}
