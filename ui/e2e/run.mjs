// End-to-end: the embedded UI served by tarnel-headless, in Debian's
// headless Chromium. Usage: node e2e/run.mjs BUILD_DIR
// Prints "N passed, N failed"; exits non-zero on any failure.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";

const build = resolve(process.argv[2] ?? "build");
const out = join(build, "e2e");
mkdirSync(out, { recursive: true });
const dataDir = mkdtempSync(join(tmpdir(), "tarnel-e2e-"));

let passed = 0;
let failed = 0;
async function check(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`  ok   ${name}`);
  } catch (err) {
    failed++;
    console.log(`  FAIL ${name}: ${err?.message ?? err}`);
  }
}
function assert(cond, message) {
  if (!cond) throw new Error(message);
}

function startHost() {
  const host = spawn(join(build, "tarnel-headless"), ["--data-dir", dataDir], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolveHost, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("tarnel-headless did not start")), 20000);
    host.stdout.on("data", (chunk) => {
      text += chunk;
      const m = text.match(/listening (http:\/\/127\.0\.0\.1:\d+)\/ token=([0-9a-f]+)/);
      if (m) {
        clearTimeout(timer);
        resolveHost({ host, origin: m[1], token: m[2] });
      }
    });
    host.on("exit", (code) => reject(new Error(`tarnel-headless exited with ${code}`)));
  });
}

const { host, origin, token } = await startHost();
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
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const problems = [];
  const foreign = [];
  page.on("pageerror", (err) => problems.push(err.message));
  page.on("console", (msg) => msg.type() === "error" && problems.push(msg.text()));
  page.on("request", (req) => {
    if (!req.url().startsWith(origin)) foreign.push(req.url());
  });

  await check("page loads from the host's root with the token", async () => {
    await page.goto(`${origin}/?token=${token}`);
    await page.waitForSelector("#bridge-check");
    assert((await page.title()) === "Tarnel", "title");
  });

  await check("command round trip through the page's bridge", async () => {
    const cell = page.locator("#bridge-check .check-ok", { hasText: "0 documents" });
    await cell.waitFor({ timeout: 15000 });
  });

  await check("a scan's progress event reaches the page's listener", async () => {
    const result = await page.evaluate(async (tok) => {
      const call = async (cmd, args) => {
        const r = await fetch(`/invoke/${cmd}`, {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Tarnel-Token": tok },
          body: JSON.stringify(args),
        });
        return r.json();
      };
      const up = await call("upload_document_bytes", { filename: "note.pdf", data: btoa("%PDF-1.4\n%%EOF\n") });
      if (!up.ok) return up;
      return call("scan_document_text", { id: up.value, pages: ["Write to jane.doe@example.org", "Nothing here"] });
    }, token);
    assert(result.ok, `scan failed: ${JSON.stringify(result)}`);
    await page.locator("#scan-progress", { hasText: "scan-progress page 2 of 2" }).waitFor({ timeout: 10000 });
  });

  await check("a reload on another path keeps the page and the token", async () => {
    await page.goto(`${origin}/history`);
    await page.locator("#bridge-check .check-ok", { hasText: "1 documents" }).waitFor({ timeout: 15000 });
  });

  await check("the PDF worker is served as a script", async () => {
    const type = await page.evaluate(async () => (await fetch("/pdf.worker.min.mjs")).headers.get("content-type"));
    assert(type === "text/javascript", `content type ${type}`);
  });

  await check("no script errors and no requests outside the host", async () => {
    assert(problems.length === 0, problems.join("; "));
    assert(foreign.length === 0, foreign.join(", "));
  });

  await page.screenshot({ path: join(out, "page.png") });
} finally {
  await browser.close();
  host.kill("SIGTERM");
  rmSync(dataDir, { recursive: true, force: true });
}
console.log(`e2e: screenshot in ${join(out, "page.png")}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
