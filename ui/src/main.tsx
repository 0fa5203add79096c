// The theme first: every component's own rules come after it.
import "./styles.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { GlobalWorkerOptions } from "pdfjs-dist";
import { currentTransport } from "./client/bridge";
import { installAlert } from "./client/dialog";
import { keepDropsOnPage } from "./client/dragdrop";
import { installLinkOpener } from "./client/opener";
import { load_fonts } from "./fontLoading";
import { createI18n } from "./i18n";
import AppShell from "./shell/AppShell";

GlobalWorkerOptions.workerSrc = "/pdf.worker.min.mjs";
load_fonts();

if (currentTransport().kind === "window") {
  installAlert();
  installLinkOpener();
} else {
  keepDropsOnPage();
}

const i18n = createI18n();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <I18nextProvider i18n={i18n}>
      <AppShell />
    </I18nextProvider>
  </StrictMode>,
);
