import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { GlobalWorkerOptions } from "pdfjs-dist";
import App from "./App";
import { currentTransport } from "./client/bridge";
import { installAlert } from "./client/dialog";
import { installLinkOpener } from "./client/opener";
import "./styles.css";

GlobalWorkerOptions.workerSrc = "/pdf.worker.min.mjs";

if (currentTransport().kind === "window") {
  installAlert();
  installLinkOpener();
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
