import { afterEach, describe, expect, it } from "vitest";
import { createI18n, LANGUAGES, resources, STORAGE_KEY } from "./index";
import { selectedLanguage } from "./LanguageSelect";

type Table = Record<string, Record<string, string>>;
const flat = (t: Table) => Object.entries(t).flatMap(([g, keys]) => Object.entries(keys).map(([k, v]) => [`${g}.${k}`, v]));
const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

function withBrowser(languages: string[], stored?: string) {
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem(STORAGE_KEY, stored);
  Object.defineProperty(window.navigator, "languages", { configurable: true, get: () => languages });
  Object.defineProperty(window.navigator, "language", { configurable: true, get: () => languages[0] ?? "" });
  return createI18n();
}

afterEach(() => localStorage.clear());

// Keys added to the interface's own table of 124, for messages it lacked
// (export refusals; the confirmation of clearing all data; failed model
// downloads and loads, and the cancel of a download; upload refusals and an
// upload the viewer could not open; pages without text; annotations whose
// text is not checked; an exported file that could not be opened).
const ADDED_KEYS = [
  "viewer.noTextPages",
  "viewer.noTextPages_other",
  "viewer.annotationsUnchecked_one",
  "viewer.annotationsUnchecked",
  "sidebar.exportErrorUnplaced",
  "sidebar.exportErrorUnplaced_other",
  "sidebar.exportErrorPageCount",
  "sidebar.exportErrorNotReady",
  "sidebar.exportErrorNotJpeg",
  "settings.clearAllConfirmTitle",
  "settings.clearAllConfirm",
  "settings.clearAllFailed",
  "settings.aiDownloadFailed",
  "settings.aiLoadFailed",
  "settings.aiCancelDownload",
  "settings.aiDownloadCancelled",
  "toast.openFailed",
  "history.openFailed",
  "dashboard.errorPdfPassword",
  "dashboard.errorPdfUnreadable",
  "dashboard.errorDocxUnreadable",
  "viewer.removedUnreadable",
];

describe("catalogue", () => {
  const en = flat(resources.en.translation as Table);

  it("holds 124 keys in ten groups, the same keys in the same order in every language", () => {
    expect(en.filter(([k]) => !ADDED_KEYS.includes(k))).toHaveLength(124);
    for (const k of ADDED_KEYS) expect(en.map(([key]) => key)).toContain(k);
    expect(Object.keys(resources.en.translation)).toEqual([
      "nav", "dashboard", "viewer", "sidebar", "history", "entities", "settings", "toast", "status", "pii",
    ]);
    for (const lang of ["es", "pt"] as const) {
      const other = flat(resources[lang].translation as Table);
      expect(other.map(([k]) => k)).toEqual(en.map(([k]) => k));
      // Placeholders are kept, no text is left empty.
      other.forEach(([key, text], i) => {
        expect(placeholders(text), `${lang} ${key}`).toEqual(placeholders(en[i][1]));
        expect(text.trim(), `${lang} ${key}`).not.toBe("");
      });
    }
  });

  it("keeps the given Spanish and Portuguese rows verbatim", () => {
    const rows: [string, string, string][] = [
      ["nav.upload", "Subir", "Enviar"],
      ["history.delete", "Eliminar", "Excluir"],
      ["entities.highRiskItems", "Alto Riesgo", "Alto Risco"],
      ["toast.exportComplete", "Exportación Completa", "Exportação Concluída"],
      ["status.complete", "completado", "concluído"],
      ["pii.SocialSecurityNumber", "Número de Seguro Social", "CPF"],
      ["pii.TaxId", "ID Fiscal", "CNPJ/CPF"],
      ["settings.aiDownloadModel", "Descargar Modelo (~400 MB)", "Baixar Modelo (~400 MB)"],
    ];
    const i18n = createI18n();
    for (const [key, es, pt] of rows) {
      expect(i18n.getFixedT("es")(key)).toBe(es);
      expect(i18n.getFixedT("pt")(key)).toBe(pt);
    }
  });

  it("says truthfully where documents are kept", () => {
    const i18n = createI18n();
    const text = i18n.getFixedT("en")("settings.dataRetentionDesc");
    expect(text).toMatch(/unencrypted/);
    expect(text).not.toMatch(/ encrypted/);
    for (const lang of ["es", "pt"]) expect(i18n.getFixedT(lang)("settings.dataRetentionDesc")).toMatch(/sin cifrar|sem criptografia/);
  });
});

describe("lookup", () => {
  it.each([
    ["en", 1, "1 page | 4 PII detected"],
    ["en", 3, "3 pages | 4 PII detected"],
    ["en", 0, "0 pages | 4 PII detected"],
    ["pt", 0, "0 página | 4 PII detectados"],
    ["pt", 1, "1 página | 4 PII detectados"],
    ["pt", 2, "2 páginas | 4 PII detectados"],
    ["es", 0, "0 páginas | 4 PII detectados"],
    ["es", 1, "1 página | 4 PII detectados"],
    ["pt-BR", 5, "5 páginas | 4 PII detectados"],
    ["fr-FR", 1, "1 page | 4 PII detected"],
  ])("viewer.pageInfo in %s with count %i", (lang, count, text) => {
    expect(createI18n().getFixedT(lang)("viewer.pageInfo", { count, piiCount: 4 })).toBe(text);
  });

  // The singular is "_one"; every other form, Spanish and Portuguese "many" (a million) included, the plain key.
  it.each([
    ["en", 1, "Page 4 has 1 form field or note whose"],
    ["en", 0, "Page 4 has 0 form fields and notes whose"],
    ["en", 2, "Page 4 has 2 form fields and notes whose"],
    ["es", 1, "La página 4 tiene 1 campo de formulario o nota cuyo"],
    ["es", 1000000, "La página 4 tiene 1000000 campos de formulario y notas cuyo"],
    ["pt", 1, "A página 4 tem 1 campo de formulário ou nota cujo"],
    ["pt", 3, "A página 4 tem 3 campos de formulário e notas cujo"],
    ["pt", 1000000, "A página 4 tem 1000000 campos de formulário e notas cujo"],
  ])("viewer.annotationsUnchecked in %s with count %i", (lang, count, start) => {
    expect(createI18n().getFixedT(lang)("viewer.annotationsUnchecked", { count, page: 4 })).toMatch(new RegExp(`^${start} `));
  });

  it("fills values unescaped, falls back along the chain, and answers defaults or the key", () => {
    const t = createI18n().getFixedT("en");
    expect(t("settings.sensitivity", { value: 50 })).toBe("Sensitivity: 50%");
    expect(t("entities.showing", { shown: "<b>", total: 1000 })).toBe("Showing <b> of 1000 entities");
    for (const lang of ["en", "es", "pt", "es-MX"]) {
      const tl = createI18n().getFixedT(lang);
      expect(tl("dashboard.title")).toBe("Tarnel");
      expect(tl("dashboard.tapToSelect", "Tap to select a file")).toBe("Tap to select a file");
    }
    expect(createI18n().getFixedT("pt-PT")("nav.upload")).toBe("Enviar");
    expect(t("status.archived", "archived")).toBe("archived");
    expect(t("pii.Unknown")).toBe("pii.Unknown");
  });
});

describe("language choice", () => {
  it.each([
    // browser languages, stored value, current language, stored afterwards, drop-down
    [["pt-BR", "en"], undefined, "pt-BR", "pt-BR", "pt"],
    [["fr-FR"], undefined, "fr-FR", "fr-FR", "en"],
    [["en-US"], "es", "es", "es", "es"],
    [["de"], "", "de", "de", "en"],
  ] as const)("browser %j, stored %j", (browser, stored, current, after, shown) => {
    const i18n = withBrowser([...browser], stored);
    expect(i18n.language).toBe(current);
    expect(localStorage.getItem(STORAGE_KEY)).toBe(after);
    expect(selectedLanguage(i18n.language)).toBe(shown);
  });

  it("a change is stored and switches the texts", async () => {
    const i18n = withBrowser(["fr-FR"]);
    expect(i18n.t("nav.history")).toBe("History");
    await i18n.changeLanguage("es");
    expect(localStorage.getItem(STORAGE_KEY)).toBe("es");
    expect(i18n.t("nav.history")).toBe("Historial");
  });

  it("lists the three languages with their own names", () => {
    expect(LANGUAGES.map((l) => `${l.code}:${l.label}`)).toEqual(["en:English", "es:Español", "pt:Português"]);
  });
});
