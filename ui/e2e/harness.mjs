// What every end-to-end suite gets: one shared Chromium, hosts started on
// fresh data directories, pages that record script errors, policy
// violations and requests leaving the host, and the check/assert helpers;
// openApp and uploadThroughUi to drive the interface; makePdf, makeDocx
// and makeZip (fixtures.mjs) to make documents.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { makeDocx, makePdf, makeZip } from "./fixtures.mjs";

export async function createHarness(build) {
  const out = join(build, "e2e");
  mkdirSync(out, { recursive: true });
  const counts = { passed: 0, failed: 0 };
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
    ],
  });
  let hosts = [];
  let contexts = [];

  function assert(cond, message) {
    if (!cond) throw new Error(message);
  }
  function fail(message) {
    counts.failed++;
    console.log(`  FAIL ${message}`);
  }
  async function check(name, fn) {
    const start = Date.now();
    const took = () => `(${((Date.now() - start) / 1000).toFixed(1)} s)`;
    try {
      await fn();
      counts.passed++;
      console.log(`  ok   ${name} ${took()}`);
    } catch (err) {
      fail(`${name}: ${err?.message ?? err} ${took()}`);
    }
  }

  // Starts tarnel-headless on a fresh data directory (or the one given).
  // `call(cmd, args)` invokes a command the way the page does and answers
  // the parsed {ok, value|error} reply.
  async function startHost({ args = [], dataDir } = {}) {
    const dir = dataDir ?? mkdtempSync(join(tmpdir(), "tarnel-e2e-"));
    const proc = spawn(join(build, "tarnel-headless"), ["--data-dir", dir, ...args], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    const started = await new Promise((resolveHost, reject) => {
      let text = "";
      const timer = setTimeout(() => reject(new Error("tarnel-headless did not start")), 20000);
      proc.stdout.on("data", (chunk) => {
        text += chunk;
        const m = text.match(/listening (http:\/\/127\.0\.0\.1:\d+)\/ token=([0-9a-f]+)/);
        if (m) {
          clearTimeout(timer);
          resolveHost({ origin: m[1], token: m[2] });
        }
      });
      proc.on("exit", (code) => reject(new Error(`tarnel-headless exited with ${code}`)));
    });
    const host = {
      ...started,
      proc,
      dataDir: dir,
      url: (path = "/") => `${started.origin}${path}${path.includes("?") ? "&" : "?"}token=${started.token}`,
      async call(cmd, body = {}) {
        const r = await fetch(`${started.origin}/invoke/${cmd}`, {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Tarnel-Token": started.token },
          body: JSON.stringify(body),
        });
        return r.json();
      },
      ownsDir: !dataDir,
    };
    hosts.push(host);
    return host;
  }

  // A page in a context of its own. `page.problems` collects script errors,
  // console errors and policy violations; `page.foreign` every request that
  // leaves the host's origin.
  async function newPage(host, { viewport = { width: 1280, height: 800 }, locale, ...options } = {}) {
    const context = await browser.newContext({ viewport, locale, ...options });
    contexts.push(context);
    const page = await context.newPage();
    page.problems = [];
    page.foreign = [];
    page.on("pageerror", (err) => page.problems.push(err.message));
    page.on("console", (msg) => msg.type() === "error" && page.problems.push(msg.text()));
    page.on("request", (req) => {
      const url = req.url();
      if (!url.startsWith(host.origin) && !url.startsWith("data:") && !url.startsWith("blob:")) page.foreign.push(url);
    });
    await page.addInitScript(() => {
      document.addEventListener("securitypolicyviolation", (e) =>
        console.error(`securitypolicyviolation: ${e.violatedDirective} ${e.blockedURI}`),
      );
    });
    return page;
  }

  // Opens the interface of `host` in `page` and waits for the shell.
  async function openApp(page, host, path = "/") {
    await page.goto(host.url(path));
    await page.waitForSelector('[data-testid="app-shell"]');
  }

  // Uploads a file the way a user does and waits for the review screen.
  // `via` "dialog" clicks the drop area and answers the file dialog with
  // `filePath` (the loopback host's test hook: the page takes the answer
  // from window.__tarnelTestDialog); "picker" hands the file to the
  // browser's file field, as a narrow window does. The default follows the
  // page's width (below 768 px: picker). Goes to the upload screen first.
  // Answers { documentId, fileType } of the review screen that opened.
  async function uploadThroughUi(page, filePath, { via } = {}) {
    const narrow = await page.evaluate(() => window.matchMedia("not all and (min-width: 768px)").matches);
    const how = via ?? (narrow ? "picker" : "dialog");
    const before = await page.evaluate(
      () => document.querySelector('[data-testid="review-view"]')?.dataset.documentId ?? null,
    );
    // Through another screen, so the upload screen starts without an old error.
    await page.locator('[data-testid="nav-history"], [data-testid="bar-history"]').first().click();
    await page.locator('[data-testid="nav-upload"], [data-testid="bar-upload"]').first().click();
    await page.waitForSelector('[data-testid="upload-drop"]');
    if (how === "dialog") {
      await page.evaluate((path) => {
        window.__tarnelTestDialog ??= { answers: [], opened: [] };
        window.__tarnelTestDialog.answers.push(path);
      }, filePath);
      await page.click('[data-testid="upload-drop"]');
    } else {
      await page.setInputFiles('[data-testid="upload-input"]', filePath);
    }
    const review = await page.waitForFunction(
      (previous) => {
        const el = document.querySelector('[data-testid="review-view"]');
        const error = document.querySelector('[data-testid="upload-error"]');
        if (error) return { error: error.textContent };
        return el && el.dataset.documentId !== previous ? { documentId: el.dataset.documentId, fileType: el.dataset.fileType } : null;
      },
      before,
      { timeout: 30000 },
    );
    const result = await review.jsonValue();
    if (result.error) throw new Error(`upload of ${filePath} failed: ${result.error}`);
    // Off the navigation, and past its 150 ms colour change, for steady pictures.
    await page.mouse.move(page.viewportSize().width / 2, 1);
    await page.waitForTimeout(250);
    return result;
  }

  async function endSuite() {
    for (const c of contexts) await c.close().catch(() => {});
    contexts = [];
    for (const h of hosts) {
      h.proc.kill("SIGTERM");
      if (h.ownsDir) rmSync(h.dataDir, { recursive: true, force: true });
    }
    hosts = [];
  }

  async function close() {
    await endSuite();
    await browser.close();
  }

  return {
    build,
    out,
    counts,
    browser,
    assert,
    check,
    fail,
    startHost,
    newPage,
    openApp,
    uploadThroughUi,
    makePdf,
    makeDocx,
    makeZip,
    endSuite,
    close,
  };
}
