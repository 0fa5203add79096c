import { act } from "react";
import { I18nextProvider, useTranslation } from "react-i18next";
import { afterEach, describe, expect, it } from "vitest";
import { mount } from "../test/render";
import { createI18n, STORAGE_KEY } from "./index";
import LanguageSelect from "./LanguageSelect";

function Label() {
  const { t } = useTranslation();
  return <span data-testid="label">{t("nav.settings")}</span>;
}

afterEach(() => localStorage.clear());

describe("language drop-down", () => {
  it("shows English for a language outside the list, and a pick switches mounted texts at once", async () => {
    localStorage.setItem(STORAGE_KEY, "fr-FR");
    const i18n = createI18n();
    const view = await mount(
      <I18nextProvider i18n={i18n}>
        <LanguageSelect />
        <Label />
      </I18nextProvider>,
    );
    const select = view.container.querySelector("select")!;
    expect([...select.options].map((o) => `${o.value}:${o.text}`)).toEqual(["en:English", "es:Español", "pt:Português"]);
    expect(select.value).toBe("en");
    expect(view.container.querySelector('[data-testid="label"]')!.textContent).toBe("Settings");
    await act(async () => {
      select.value = "pt";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(select.value).toBe("pt");
    expect(view.container.querySelector('[data-testid="label"]')!.textContent).toBe("Configurações");
    expect(localStorage.getItem(STORAGE_KEY)).toBe("pt");
    await view.unmount();
  });
});
