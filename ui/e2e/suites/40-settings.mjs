// The settings screen against a real host and a stand-in model hub on this
// machine: download with progress, its cancel, load, a scan with the model,
// the language switch, and clearing all data.
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { startHub } from "../hubserver.mjs";
import { textPdf } from "../pdfdoc.mjs";

const statusText = (page) => page.textContent("[data-testid=settings-model-status]");

// Every file under a folder, as paths relative to it.
function listFiles(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => join(e.parentPath ?? e.path, e.name).slice(dir.length + 1));
}

// The model file's copies, in models/ and in the download cache (lock
// files aside, which stay as locks do).
const modelFiles = (dir) => listFiles(dir).filter((f) => f.includes(".onnx") && !f.endsWith(".lock"));

export default async function settingsSuite({ startHost, newPage, check, assert, out }) {
  const hub = await startHub({ modelDelayMs: 3000 });
  try {
    await run({ startHost, newPage, check, assert, out, hub });
  } finally {
    await hub.close();
  }
}

async function run({ startHost, newPage, check, assert, out, hub }) {
  const host = await startHost({ args: ["--hub-endpoint", hub.endpoint] });
  const page = await newPage(host);
  // Every model-scan progress text the page ever shows.
  await page.addInitScript(() => {
    window.__aiTexts = [];
    new MutationObserver(() => {
      const el = document.querySelector("[data-testid=viewer-scanning]");
      const text = el?.textContent ?? "";
      if (text.includes("· AI") && !window.__aiTexts.includes(text)) window.__aiTexts.push(text);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  await page.goto(host.url("/"));
  await page.click("[data-testid=nav-settings]");

  await check("without model files the section offers the download", async () => {
    await page.waitForSelector("[data-testid=settings-model-status]");
    assert((await statusText(page)) === "Model not downloaded", await statusText(page));
    assert(await page.$("[data-testid=settings-download]"), "download button");
    assert(!(await page.$("[data-testid=settings-model-enabled]")), "no tick box");
  });

  const errorText = () => page.textContent("[data-testid=settings-model-error]");
  // Waits until the section shows a failure whose text has `part`, with the
  // download offered again.
  const failureShown = (part) =>
    page.waitForFunction(
      (part) =>
        document.querySelector("[data-testid=settings-model-error]")?.textContent.includes(part) &&
        document.querySelector("[data-testid=settings-download]"),
      part,
      { timeout: 30000 },
    );

  await check("a download the hub answers with 404 says so, and offers the download again", async () => {
    hub.serveModel("missing");
    await page.click("[data-testid=settings-download]");
    await failureShown("HTTP status 404");
    const text = await errorText();
    assert(text.startsWith("The download failed: Failed to download model: HTTP status 404"), text);
    assert((await statusText(page)) === "Model not downloaded", await statusText(page));
    const status = await host.call("llm_status");
    assert(status.value.downloadError?.includes("404"), JSON.stringify(status));
    await page.screenshot({ path: `${out}/settings-download-failed-1280.png` });
    await page.setViewportSize({ width: 767, height: 800 });
    await page.screenshot({ path: `${out}/settings-download-failed-767.png` });
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await check("a model unlike its announced SHA-256 fails the download and is kept nowhere", async () => {
    hub.serveModel("noise");
    await page.click("[data-testid=settings-download]");
    await failureShown("SHA-256");
    const text = await errorText();
    assert(text.includes("SHA-256"), text);
    assert((await statusText(page)) === "Model not downloaded", await statusText(page));
    const kept = modelFiles(host.dataDir);
    assert(kept.length === 0, kept.join(", "));
  });

  await check("a model the load cannot read is removed, the failure shown and the download offered", async () => {
    hub.serveModel("unannounced-noise");
    await page.click("[data-testid=settings-download]");
    await page.waitForFunction(
      () => document.querySelector("[data-testid=settings-model-status]")?.textContent === "Model ready",
      null,
      { timeout: 30000 },
    );
    assert(!(await page.$("[data-testid=settings-model-error]")), "no failure after a download that worked");
    await page.click("[data-testid=settings-load]");
    await failureShown("Failed to load ONNX model");
    const text = await errorText();
    assert(text.startsWith("The model could not be loaded: Failed to load ONNX model: "), text);
    assert((await statusText(page)) === "Model not downloaded", await statusText(page));
    const kept = modelFiles(host.dataDir);
    assert(kept.length === 0, kept.join(", "));
    await page.screenshot({ path: `${out}/settings-load-failed-1280.png` });
    hub.serveModel("ok");
  });

  await check("a running download is cancelled from beside its progress: its part removed, a new one can start", async () => {
    await page.click("[data-testid=settings-download]");
    await page.waitForFunction(
      () => document.querySelector("[data-testid=settings-model-progress] > div")?.style.width === "10%",
      null,
      { timeout: 10000 },
    );
    await page.screenshot({ path: `${out}/settings-download-cancel-1280.png` });
    await page.click("[data-testid=settings-download-cancel]");
    await page.waitForSelector("[data-testid=settings-download]", { timeout: 10000 });
    const text = await errorText();
    assert(text === "The download was cancelled.", text);
    assert(!(await page.$("[data-testid=settings-model-progress]")), "bar gone");
    const status = await host.call("llm_status");
    assert(status.value.downloading === false && status.value.downloadError === "Download cancelled", JSON.stringify(status));
    const kept = modelFiles(host.dataDir);
    assert(kept.length === 0, kept.join(", "));
  });

  await check("the download shows its progress and ends with Model ready", async () => {
    await page.click("[data-testid=settings-download]");
    await page.waitForSelector("[data-testid=settings-model-progress]");
    assert((await statusText(page)) === "Downloading model...", await statusText(page));
    await page.waitForFunction(
      () => document.querySelector("[data-testid=settings-model-progress] > div")?.style.width === "10%",
      null,
      { timeout: 10000 },
    );
    await page.screenshot({ path: `${out}/settings-downloading-1280.png` });
    await page.waitForFunction(
      () => document.querySelector("[data-testid=settings-model-status]")?.textContent === "Model ready",
      null,
      { timeout: 30000 },
    );
    assert(!(await page.$("[data-testid=settings-model-progress]")), "bar gone");
    assert(!(await page.$("[data-testid=settings-model-error]")), "the earlier failure is gone");
    assert(hub.requests.some((r) => r.endsWith("/onnx/model.onnx")), "model fetched from the local hub");
  });

  await check("Load ends with the model loaded and active, box ticked", async () => {
    await page.click("[data-testid=settings-load]");
    await page.waitForFunction(
      () => document.querySelector("[data-testid=settings-model-status]")?.textContent === "Model loaded and active (CPU)",
      null,
      { timeout: 30000 },
    );
    assert(await page.isChecked("[data-testid=settings-model-enabled]"), "ticked");
    const dot = await page.getAttribute("[data-testid=settings-model-status]", "data-dot");
    assert(dot === "green", dot);
  });
  await page.screenshot({ path: `${out}/settings-1280.png` });
  await page.$eval(".settings", (el) => el.scrollTo(0, el.scrollHeight));
  await page.screenshot({ path: `${out}/settings-end-1280.png` });
  await page.setViewportSize({ width: 767, height: 800 });
  await page.$eval(".settings", (el) => el.scrollTo(0, 0));
  await page.screenshot({ path: `${out}/settings-767.png` });
  await page.setViewportSize({ width: 1280, height: 800 });

  const pages = Array.from({ length: 4 }, (_, i) => `Page ${i + 1}: lorem ipsum Acme Corp and Anna Berg, mail anna@example.org.`);
  const up = await host.call("upload_document_bytes", { filename: "model-scan.pdf", data: textPdf(pages).toString("base64") });
  assert(up.ok, JSON.stringify(up));

  await check("a scan opened afterwards shows the model in its progress", async () => {
    await page.click("[data-testid=nav-history]");
    await page.click(`[data-id="${up.value}"] .history-link-open`);
    await page.waitForSelector("[data-testid=review-view]");
    await page.waitForFunction(() => window.__aiTexts.length > 0, null, { timeout: 30000 });
    const texts = await page.evaluate(() => window.__aiTexts);
    assert(texts.some((t) => /\(\d+\/4 · AI/.test(t)), texts.join(" | "));
  });

  await check("Español changes the navigation without a reload and survives one", async () => {
    await page.click("[data-testid=nav-settings]");
    await page.evaluate(() => (window.__samePage = true));
    await page.selectOption("[data-testid=language-select]", "es");
    await page.waitForFunction(() => document.querySelector("[data-testid=nav-history]")?.title === "Historial");
    assert(await page.evaluate(() => window.__samePage === true), "no reload");
    assert((await page.textContent(".settings-title")) === "Configuración", "settings title");
    await page.reload();
    await page.waitForSelector("[data-testid=nav-history]");
    assert((await page.getAttribute("[data-testid=nav-history]", "title")) === "Historial", "after reload");
    assert((await page.evaluate(() => localStorage.getItem("tarnel-language"))) === "es", "stored");
  });
  await page.click("[data-testid=nav-settings]");
  await page.waitForTimeout(300); // the rail's colour change
  await page.screenshot({ path: `${out}/settings-es-1280.png` });

  await check("Clear all data asks first; cancelled it keeps everything", async () => {
    const asked = [];
    page.once("dialog", (d) => {
      asked.push(d.message());
      d.dismiss();
    });
    await page.click("[data-testid=settings-clear-all]");
    assert(asked.length === 1 && asked[0].startsWith("¿Eliminar"), asked.join());
    const docs = await host.call("get_history", { offset: 0, limit: 50 });
    assert(docs.value.length === 1, "document kept");
  });

  await check("Clear all data, confirmed, starts afresh with an empty history", async () => {
    page.once("dialog", (d) => d.accept());
    await page.evaluate(() => (window.__beforeClear = true));
    await Promise.all([page.waitForEvent("load"), page.click("[data-testid=settings-clear-all]")]);
    assert(!(await page.evaluate(() => window.__beforeClear)), "page started afresh");
    const docs = await host.call("get_history", { offset: 0, limit: 50 });
    assert(docs.ok && docs.value.length === 0, JSON.stringify(docs));
    await page.click("[data-testid=nav-history]");
    await page.waitForSelector("text=No se encontraron documentos.");
    const model = await host.call("llm_status");
    assert(model.value.available, "the model files stay");
  });

  await check("no script errors and no requests outside the host", async () => {
    // The failed load of the damaged model also goes to the console, as it should.
    const problems = page.problems.filter((p) => !p.startsWith("Load failed: Failed to load ONNX model: "));
    assert(problems.length === page.problems.length - 1, page.problems.join("; "));
    assert(page.foreign.length === 0, page.foreign.join(", "));
  });
}
