// The export road in the real window (WebKitGTK), run under Xvfb by
// scripts/test.d/62-window-export.sh: upload a document through the file
// dialog, let the viewer scan it, press "Approve All" and "Export Clean" as a
// user would (xdotool), and check the exported file by its content; for the
// letter and for a six-page report whose pages differ (each exported page
// must be its own source page), and for letters whose lines are one text
// item each (each box over its finding's words only), letter-spaced or set
// close (no other word darkened), and for filled forms with notes (each
// field and note that holds an approved text covered).
// Usage: node e2e/window-export.mjs BUILD_DIR OUT_DIR
// Prints one line per check and "N passed, N failed"; exits non-zero on a failure.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { checkAnnotationCovers, checkNoAnnotations } from "./annotation-checks.mjs";
import { checkFlattened, checkPageIdentity } from "./export-checks.mjs";
import { LETTER_COVERED, LETTER_PAGES, longReport, makePdf, REPORT_COVERED, REPORT_PAGES } from "./export-fixtures.mjs";
import { formFixtures } from "./form-fixtures.mjs";
import { lineLetters } from "./line-fixtures.mjs";
import { checkWordBoxes } from "./word-checks.mjs";
import { decodePng, findColour, sleep, waitFor, xdo } from "./window-drive.mjs";

const build = resolve(process.argv[2] ?? "build");
const out = resolve(process.argv[3] ?? join(build, "window-export"));
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

let passed = 0;
let failed = 0;
function report(ok, name, detail = "") {
  if (ok) passed++;
  else failed++;
  console.log(`  ${ok ? "ok  " : "FAIL"} ${name}${ok || !detail ? "" : `: ${detail}`}`);
}

// ---- Screen pictures ----------------------------------------------------

let shots = 0;
// `again`: a picture taken while waiting for something, kept under the last one's number.
function screenshot(name, again = false) {
  if (!again || !screenshot.last?.endsWith(`-${name}.png`)) screenshot.last = join(out, `${String(shots++).padStart(2, "0")}-${name}.png`);
  const path = screenshot.last;
  execFileSync(join(build, "tarnel_screenshot"), [path], { timeout: 30000 });
  return decodePng(readFileSync(path));
}

const click = (x, y) => xdo("mousemove", "--sync", String(x), String(y), "click", "1");

// ---- The road -------------------------------------------------------------

const bin = join(out, "bin");
mkdirSync(bin);
const opened = join(out, "opened.txt");
writeFileSync(opened, "");
writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
chmodSync(join(bin, "xdg-open"), 0o755);

/**
 * One document through the window on a fresh data directory: upload through
 * the file dialog, scan, "Approve All", "Export Clean"; then `checks` gets
 * the exported file's path and the approved texts per page index.
 */
async function road(name, bytes, checks) {
  console.log(`${name}:`);
  const docPath = join(out, `${name}.pdf`);
  writeFileSync(docPath, bytes);
  const dataHome = join(out, `${name}-data`);
  // The window opens files through GIO's default application: a desktop entry
  // for PDFs that runs the recorder above.
  const configHome = join(out, `${name}-config`);
  mkdirSync(join(dataHome, "applications"), { recursive: true });
  mkdirSync(configHome, { recursive: true });
  writeFileSync(
    join(dataHome, "applications", "tarnel-test-opener.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${join(bin, "xdg-open")} %f\nMimeType=application/pdf;\nNoDisplay=true\n`,
  );
  writeFileSync(join(configHome, "mimeapps.list"), "[Default Applications]\napplication/pdf=tarnel-test-opener.desktop\n");
  const db = join(dataHome, "com.tarnel.app", "tarnel.db");
  const query = (sql) =>
    execFileSync("python3", ["-c", "import sqlite3,sys,json;c=sqlite3.connect(sys.argv[1]);print(json.dumps(c.execute(sys.argv[2]).fetchall()))", db, sql], {
      encoding: "utf8",
    });
  const rows = (sql) => JSON.parse(query(sql));

  const app = spawn(join(build, "tarnel"), [], {
    env: { ...process.env, PATH: `${bin}:${process.env.PATH}`, XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: configHome, XDG_CACHE_HOME: join(out, "cache"), GSETTINGS_BACKEND: "memory" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  app.stdout.on("data", (c) => (log += c));
  app.stderr.on("data", (c) => (log += c));

  try {
    const wid = await waitFor(() => xdo("search", "--onlyvisible", "--name", "^Tarnel$").split("\n")[0], 30000);
    report(!!wid, "the window opens");
    if (!wid) throw new Error("no window");
    const geo = Object.fromEntries(
      xdo("getwindowgeometry", "--shell", wid)
        .split("\n")
        .map((l) => l.split("=")),
    );
    const X = Number(geo.X);
    const Y = Number(geo.Y);
    const W = Number(geo.WIDTH);
    const H = Number(geo.HEIGHT);
    await sleep(3000);
    screenshot(`${name}-upload`);

    // Upload: the drop area opens the file dialog; the path is typed into it.
    click(X + 64 + Math.round((W - 64) / 2), Y + Math.round(H / 2));
    const chooser = await waitFor(() => xdo("search", "--onlyvisible", "--name", "^Open File$").split("\n")[0], 15000);
    report(!!chooser, "the file dialog opens");
    if (!chooser) throw new Error("no file dialog");
    await sleep(1000);
    xdo("windowfocus", "--sync", chooser);
    // The location field, then the path; completion may offer more, so the
    // field is checked on the picture only by its effect (the scan below).
    xdo("key", "--clearmodifiers", "ctrl+l");
    await sleep(500);
    xdo("type", "--delay", "40", docPath);
    await sleep(1000);
    screenshot(`${name}-dialog`);
    xdo("key", "Return");

    const scanned = await waitFor(() => {
      const r = rows("select status, (select count(*) from redactions) from documents");
      return r.length === 1 && r[0][0] !== "processing" && r[0][1] > 0 ? r[0] : undefined;
    }, 60000);
    report(!!scanned, "the document is uploaded and scanned in the window", JSON.stringify(scanned));
    if (!scanned) throw new Error("no scan");
    const sidebar = { x0: X + W - 384, x1: X + W, y0: Y, y1: Y + 200 };
    // "Approve All" is the sidebar's green button, "Export Clean" its blue one;
    // the review may take a while to show them on a busy machine.
    const approveAll = await waitFor(() => findColour(screenshot(`${name}-review`, true), [0x16, 0xa3, 0x4a], sidebar), 30000);
    report(!!approveAll, "Approve All is shown");
    if (!approveAll) throw new Error("no Approve All");
    click(approveAll.x, approveAll.y);
    const approved = await waitFor(() => rows("select count(*) from redactions where status <> 'approved'")[0][0] === 0, 15000);
    report(!!approved, "Approve All approves every finding");
    const exportButton = await waitFor(() => findColour(screenshot(`${name}-approved`, true), [0x25, 0x63, 0xeb], sidebar), 15000);
    report(!!exportButton, "Export Clean is enabled");
    if (!exportButton) throw new Error("no Export Clean");
    click(exportButton.x, exportButton.y);

    const path = await waitFor(() => {
      const r = rows("select clean_path, status from documents");
      return r[0][0] && r[0][1] === "complete" && existsSync(r[0][0]) ? r[0][0] : undefined;
    }, 120000);
    report(!!path && path.endsWith(`${name}_redacted.pdf`), "the flattened PDF is written", String(path));
    if (!path) throw new Error("no export");
    await waitFor(() => readFileSync(opened, "utf8").includes(path), 10000);
    report(readFileSync(opened, "utf8").includes(path), "the exported file is opened");
    // The notice is the green box at the lower right.
    const toastArea = { x0: X + W - 400, x1: X + W, y0: Y + H - 120, y1: Y + H };
    const toast = await waitFor(() => findColour(screenshot(`${name}-exported`, true), [0x16, 0xa3, 0x4a], toastArea, 100), 10000);
    report(!!toast, "the export notice shows");
    execFileSync("pdftoppm", ["-r", "72", "-png", path, join(out, `${name}-exported`)]);
    const approvedTexts = [];
    for (const [page, text] of rows("select page, original_text from redactions where status = 'approved'")) (approvedTexts[page] ??= []).push(text);
    await checks(path, docPath, approvedTexts);
  } catch (err) {
    report(false, "window road", err?.message ?? String(err));
  } finally {
    app.kill("SIGTERM");
    await sleep(500);
    writeFileSync(join(out, `${name}-app.log`), log);
  }
  const pageErrors = log.split("\n").filter((l) => /Export failed:|Failed to load document|Render failed/.test(l));
  report(pageErrors.length === 0, "no export or render failure on the page's console", pageErrors.join(" | "));
  return log;
}

const letter = makePdf(LETTER_PAGES);
await road("letter", letter, async (path) => {
  const problems = await checkFlattened(path, letter, { covered: LETTER_COVERED });
  report(problems.length === 0, "the exported PDF holds only images, dark over every approved finding", problems.join("; "));
});

// Pages of one size whose contents differ: each exported page must be its own.
const reportPdf = makePdf(REPORT_PAGES);
await road("report", reportPdf, async (path, sourcePath, approvedTexts) => {
  const problems = await checkFlattened(path, reportPdf, { covered: REPORT_COVERED });
  report(problems.length === 0, "the exported PDF holds only images, dark over every approved finding", problems.join("; "));
  const mixed = await checkPageIdentity(path, sourcePath, { covered: approvedTexts });
  report(mixed.length === 0, "every exported page is its own source page, no two page images alike", mixed.join("; "));
});
// A report long enough for the page workers: drawn there and on the page
// while they open, each page's JPEG sent ahead of the call as it is done.
const long = longReport(30);
const longPdf = makePdf(long.pages);
const longLog = await road("long-report", longPdf, async (path, sourcePath, approvedTexts) => {
  const problems = await checkFlattened(path, longPdf, { covered: long.covered });
  report(problems.length === 0, "the exported PDF holds only images, dark over every approved finding", problems.join("; "));
  const mixed = await checkPageIdentity(path, sourcePath, { covered: approvedTexts });
  report(mixed.length === 0, "every exported page is its own source page, no two page images alike", mixed.join("; "));
});
const drawnIn = longLog.split("\n").find((l) => l.includes("[Tarnel] Pages are drawn")) ?? "";
report(/in up to [1-9] workers/.test(drawnIn), "the long report is drawn in page workers", drawnIn);
// Lines written as one text item each: the office suite's letter (two
// embedded TrueType fonts, a justified paragraph) and our writer's kerned,
// justified and positioned lines in an embedded TrueType font. Word by word
// against pdftotext -bbox: the approved words dark, the rest of their lines readable.
// Then letter-spaced and closely set text: the office suite's letterhead
// with spaced characters (its contact lines tracked) and lines set 11 on
// 12.6 and 7 pt solid; no other word darkened either.
const lines = lineLetters();
for (const name of ["office-letter", "embedded-truetype", "office-letterhead", "close-lines"]) {
  const bytes = lines[`${name}.pdf`];
  await road(name, bytes, async (path, _source, approvedTexts) => {
    const words = await checkWordBoxes(path, bytes, approvedTexts, { darkened: true });
    const counts = `${words.covered} approved words, ${words.readable} of ${words.others} other words on their lines`;
    report(words.problems.length === 0, `each box covers its finding's words, the rest of the line stays readable (${counts})`, words.problems.join("; "));
  });
}
// Forms: the name, e-mail and telephone approved on the last page stand in
// the first page's fields and notes, which the export covers whole.
const forms = formFixtures();
for (const name of ["form-appearances", "office-form"]) {
  const { bytes, readable, expect } = forms[name];
  await road(name, bytes, async (path, sourcePath, approvedTexts) => {
    const problems = [
      ...(await checkFlattened(path, bytes, { covered: approvedTexts, visible: readable })),
      ...checkAnnotationCovers(path, sourcePath, expect),
      ...checkNoAnnotations(path),
    ];
    report(problems.length === 0, "every field and note holding an approved text is covered, the rest readable, no text and no annotation left", problems.join("; "));
  });
}
console.log(`window export: output in ${out}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
