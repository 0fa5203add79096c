// The interface's translations: the catalogue of en, es and pt, the
// language detector (stored choice first, then the browser's languages,
// remembered under "tarnel-language") and the component binding.
// createI18n makes a fresh, ready instance; the page makes one at start.
import { createInstance, type i18n } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import { initReactI18next } from "react-i18next";
import en from "./en";
import es from "./es";
import pt from "./pt";

export const STORAGE_KEY = "tarnel-language";

export const resources = {
  en: { translation: en },
  es: { translation: es },
  pt: { translation: pt },
} as const;

export const LANGUAGES = [
  { code: "en", label: "English" },
  { code: "es", label: "Español" },
  { code: "pt", label: "Português" },
] as const;

export function createI18n(): i18n {
  const instance = createInstance();
  instance.use(LanguageDetector).use(initReactI18next);
  // Resources are in memory, so the instance is ready when this returns.
  void instance.init({
    resources,
    fallbackLng: "en",
    interpolation: { escapeValue: false },
    detection: {
      order: ["localStorage", "navigator"],
      lookupLocalStorage: STORAGE_KEY,
      caches: ["localStorage"],
    },
  });
  return instance;
}
