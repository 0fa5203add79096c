// The shell and the upload screen in the browser: the look (colours, sizes,
// fonts from the host), uploads through the dialog and the browser's
// picker, the core's refusal shown as it is (or in the reader's language
// for a file that does not open, of which nothing is kept), the navigation
// at both widths, the language taken from the browser, and on a page
// without the test hook the browser's own picker and drops at every width.
import { execFileSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const WIDE = { width: 1280, height: 800 };
const NARROW = { width: 767, height: 900 };

// Computed style values of the first element matching each selector.
async function styles(page, wanted) {
  return page.evaluate((wanted) => {
    const out = {};
    for (const [name, [selector, property]] of Object.entries(wanted)) {
      const el = document.querySelector(selector);
      out[name] = el ? getComputedStyle(el).getPropertyValue(property) : "(missing)";
    }
    return out;
  }, wanted);
}

function expectStyles(assert, got, expected) {
  const wrong = Object.entries(expected).filter(([k, v]) => got[k] !== v);
  assert(wrong.length === 0, wrong.map(([k, v]) => `${k}: ${got[k]} (want ${v})`).join("; "));
}

export default async function uploadSuite({ startHost, newPage, openApp, uploadThroughUi, makePdf, makeDocx, makeZip, check, assert, out }) {
  const host = await startHost();
  const dir = mkdtempSync(join(tmpdir(), "tarnel-e2e-upload-"));
  const pdfPath = join(dir, "Contract.PDF");
  writeFileSync(pdfPath, makePdf(["Agreement between Jane Doe and ACME", "Contact: jane.doe@example.org"]));
  const docxPath = join(dir, "letter.docx");
  writeFileSync(docxPath, makeDocx(["Dear Jane Doe,", "write to jane.doe@example.org"]));
  const docPath = join(dir, "old.doc");
  writeFileSync(docPath, "not a supported document");

  const wide = await newPage(host, { viewport: WIDE, locale: "en-US" });
  await openApp(wide, host);

  await check("wide window: the theme's colours and sizes", async () => {
    await wide.waitForSelector('[data-testid="nav-rail"]');
    const got = await styles(wide, {
      body: ["body", "background-color"],
      rail: ['[data-testid="nav-rail"]', "background-color"],
      railWidth: ['[data-testid="nav-rail"]', "width"],
      active: ['[data-testid="nav-upload"]', "background-color"],
      disabled: ['[data-testid="nav-review"]', "color"],
      disabledCursor: ['[data-testid="nav-review"]', "cursor"],
      idle: ['[data-testid="nav-history"]', "color"],
      title: [".upload-title", "color"],
      titleSize: [".upload-title", "font-size"],
      subtitle: [".upload-subtitle", "color"],
      hint: [".upload-wide-only", "color"],
      hintWeight: [".upload-wide-only", "font-weight"],
      formats: [".upload-formats", "color"],
      border: ['[data-testid="upload-drop"]', "border-top-color"],
      borderStyle: ['[data-testid="upload-drop"]', "border-top-style"],
      borderWidth: ['[data-testid="upload-drop"]', "border-top-width"],
      radius: ['[data-testid="upload-drop"]', "border-top-left-radius"],
      padding: ['[data-testid="upload-drop"]', "padding-top"],
      narrowHint: [".upload-narrow-only", "display"],
      family: ["body", "font-family"],
    });
    expectStyles(assert, got, {
      body: "rgb(249, 250, 251)",
      rail: "rgb(15, 27, 45)",
      railWidth: "64px",
      active: "rgba(255, 255, 255, 0.2)",
      disabled: "rgba(255, 255, 255, 0.2)",
      disabledCursor: "not-allowed",
      idle: "rgba(255, 255, 255, 0.6)",
      title: "rgb(17, 24, 39)",
      titleSize: "24px",
      subtitle: "rgb(107, 114, 128)",
      hint: "rgb(75, 85, 99)",
      hintWeight: "500",
      formats: "rgb(156, 163, 175)",
      border: "rgb(209, 213, 219)",
      borderStyle: "dashed",
      borderWidth: "2px",
      radius: "12px",
      padding: "48px",
      narrowHint: "none",
    });
    assert(got.family.startsWith("Inter"), `font family ${got.family}`);
  });

  await check("fonts come from the host as WOFF2 and are in use", async () => {
    const fonts = await wide.evaluate(async () => {
      await document.fonts.ready;
      await document.fonts.load("16px 'JetBrains Mono'");
      const urls = performance.getEntriesByType("resource").map((e) => e.name).filter((n) => n.endsWith(".woff2"));
      const type = urls[0] ? (await fetch(urls[0])).headers.get("content-type") : null;
      return {
        inter: document.fonts.check("16px Inter") && document.fonts.check("bold 24px Inter"),
        mono: document.fonts.check("16px 'JetBrains Mono'"),
        urls,
        type,
        origin: location.origin,
      };
    });
    assert(fonts.inter && fonts.mono, `fonts loaded: ${JSON.stringify(fonts)}`);
    assert(fonts.urls.length > 0 && fonts.urls.every((u) => u.startsWith(fonts.origin)), `font urls ${fonts.urls}`);
    assert(fonts.type === "font/woff2", `font content type ${fonts.type}`);
  });
  await wide.screenshot({ path: `${out}/upload-1280.png` });

  await check("the review item is disabled until a document is opened", async () => {
    const disabled = await wide.isDisabled('[data-testid="nav-review"]');
    await wide.click('[data-testid="nav-review"]', { force: true });
    const view = await wide.getAttribute('[data-testid="app-shell"]', "data-view");
    assert(disabled && view === "upload", `disabled ${disabled}, view ${view}`);
  });

  await check("a PDF chosen in the dialog opens on the review screen as pdf", async () => {
    const { documentId, fileType } = await uploadThroughUi(wide, pdfPath, { via: "dialog" });
    assert(fileType === "pdf", `file type ${fileType}`);
    const opened = await wide.evaluate(() => window.__tarnelTestDialog.opened);
    assert(
      JSON.stringify(opened) === JSON.stringify([{ multiple: false, filters: [{ name: "Documents", extensions: ["pdf", "docx"] }] }]),
      `dialog options ${JSON.stringify(opened)}`,
    );
    const doc = await host.call("get_document", { id: documentId });
    assert(doc.ok && doc.value.filename === "Contract.PDF" && doc.value.file_type === "pdf", JSON.stringify(doc));
    const sidebar = await styles(wide, {
      width: [".shell-review-sidebar", "width"],
      border: [".shell-review-sidebar", "border-left-color"],
    });
    expectStyles(assert, sidebar, { width: "384px", border: "rgb(229, 231, 235)" });
    assert(!(await wide.$('[data-testid="bottom-bar"]')), "no bottom bar in a wide window");
    await wide.screenshot({ path: `${out}/review-1280.png` });
  });

  await check("a cancelled dialog leaves the upload screen unchanged", async () => {
    await wide.click('[data-testid="nav-upload"]');
    await wide.click('[data-testid="upload-drop"]');
    await wide.waitForTimeout(200);
    const view = await wide.getAttribute('[data-testid="app-shell"]', "data-view");
    assert(view === "upload" && !(await wide.$('[data-testid="upload-error"]')), `view ${view}`);
  });

  await check("while an upload runs: the spinner and the plain processing text", async () => {
    // The upload is held at the host's door until the look is read.
    let release;
    const held = new Promise((r) => (release = r));
    await wide.route("**/invoke/upload_document", async (route) => {
      await held;
      await route.continue();
    });
    await wide.evaluate((path) => window.__tarnelTestDialog.answers.push(path), pdfPath);
    await wide.click('[data-testid="upload-drop"]');
    await wide.waitForSelector('[data-testid="upload-spinner"]');
    const got = await styles(wide, {
      size: ['[data-testid="upload-spinner"]', "width"],
      ring: ['[data-testid="upload-spinner"]', "border-right-color"],
      ringWidth: ['[data-testid="upload-spinner"]', "border-right-width"],
      top: ['[data-testid="upload-spinner"]', "border-top-color"],
      turn: ['[data-testid="upload-spinner"]', "animation-duration"],
      pace: ['[data-testid="upload-spinner"]', "animation-timing-function"],
      text: ['[data-testid="upload-processing"]', "color"],
      weight: ['[data-testid="upload-processing"]', "font-weight"],
    });
    const text = await wide.textContent('[data-testid="upload-processing"]');
    release();
    await wide.waitForSelector('[data-testid="review-view"]');
    await wide.unroute("**/invoke/upload_document");
    expectStyles(assert, got, {
      size: "32px",
      ring: "rgb(59, 130, 246)",
      ringWidth: "2px",
      top: "rgba(0, 0, 0, 0)",
      turn: "1s",
      pace: "linear",
      text: "rgb(75, 85, 99)",
      weight: "400",
    });
    assert(text === "Processing document...", text);
    await wide.click('[data-testid="nav-upload"]');
  });

  await check("at exactly 768 px the rail and the sidebar column show, no bottom bar", async () => {
    await wide.setViewportSize({ width: 768, height: 800 });
    await wide.click('[data-testid="nav-review"]');
    const shown = await wide.evaluate(() => ({
      rail: !!document.querySelector('[data-testid="nav-rail"]'),
      bar: !!document.querySelector('[data-testid="bottom-bar"]'),
      sidebar: getComputedStyle(document.querySelector(".shell-review-sidebar")).display,
    }));
    assert(shown.rail && !shown.bar && shown.sidebar === "block", JSON.stringify(shown));
  });

  await check("crossing to 767 px switches to the bottom bar and the bottom sheet at once", async () => {
    await wide.setViewportSize({ width: 767, height: 800 });
    await wide.waitForSelector('[data-testid="bottom-bar"]');
    const shown = await wide.evaluate(() => ({
      rail: !!document.querySelector('[data-testid="nav-rail"]'),
      sidebar: getComputedStyle(document.querySelector(".shell-review-sidebar")).display,
      review: document.querySelector('[data-testid="bar-review"]').className,
    }));
    assert(!shown.rail && shown.sidebar === "none" && shown.review.includes("bar-item-active"), JSON.stringify(shown));
    await wide.setViewportSize(WIDE);
    await wide.waitForSelector('[data-testid="nav-rail"]');
  });

  const narrow = await newPage(host, { viewport: NARROW, locale: "en-US" });
  await openApp(narrow, host);

  await check("narrow window: the bottom bar and the tap prompt", async () => {
    await narrow.waitForSelector('[data-testid="bottom-bar"]');
    assert(!(await narrow.$('[data-testid="nav-rail"]')), "no rail below 768 px");
    const got = await styles(narrow, {
      bar: ['[data-testid="bottom-bar"]', "background-color"],
      barPosition: ['[data-testid="bottom-bar"]', "position"],
      barBorder: ['[data-testid="bottom-bar"]', "border-top-color"],
      item: ['[data-testid="bar-upload"]', "color"],
      itemHeight: ['[data-testid="bar-upload"]', "min-height"],
      label: ['[data-testid="bar-upload"] .bar-label', "font-size"],
      wideHint: [".upload-wide-only", "display"],
      tap: [".upload-narrow-only", "color"],
      titleSize: [".upload-title", "font-size"],
      padding: ['[data-testid="upload-drop"]', "padding-top"],
    });
    expectStyles(assert, got, {
      bar: "rgb(15, 27, 45)",
      barPosition: "fixed",
      barBorder: "rgba(255, 255, 255, 0.1)",
      item: "rgb(255, 255, 255)",
      itemHeight: "56px",
      label: "10px",
      wideHint: "none",
      tap: "rgb(75, 85, 99)",
      titleSize: "20px",
      padding: "24px",
    });
    const tap = await narrow.textContent(".upload-narrow-only");
    assert(tap === "Tap to select a file", tap);
  });
  await narrow.screenshot({ path: `${out}/upload-767.png` });

  await check("a DOCX chosen in the browser's picker opens on the review screen as docx", async () => {
    const { documentId, fileType } = await uploadThroughUi(narrow, docxPath);
    assert(fileType === "docx", `file type ${fileType}`);
    const doc = await host.call("get_document", { id: documentId });
    assert(doc.ok && doc.value.filename === "letter.docx", JSON.stringify(doc));
    const hidden = await narrow.evaluate(() => getComputedStyle(document.querySelector(".shell-review-sidebar")).display);
    assert(hidden === "none", `sidebar column display ${hidden}`);
    await narrow.screenshot({ path: `${out}/review-767.png` });
  });

  await check("a .doc from the picker shows the core's refusal in the error box", async () => {
    await narrow.click('[data-testid="bar-upload"]');
    await narrow.setInputFiles('[data-testid="upload-input"]', docPath);
    await narrow.waitForSelector('[data-testid="upload-error"]');
    const text = await narrow.textContent('[data-testid="upload-error"]');
    assert(text === "Unsupported file type. Please upload a PDF or DOCX.", text);
    const got = await styles(narrow, {
      bg: ['[data-testid="upload-error"]', "background-color"],
      border: ['[data-testid="upload-error"]', "border-top-color"],
      color: ['[data-testid="upload-error"]', "color"],
      radius: ['[data-testid="upload-error"]', "border-top-left-radius"],
    });
    expectStyles(assert, got, { bg: "rgb(254, 242, 242)", border: "rgb(254, 202, 202)", color: "rgb(185, 28, 28)", radius: "8px" });
  });
  await narrow.screenshot({ path: `${out}/upload-767-error.png` });

  await check("a screen too short for the column scrolls from its top", async () => {
    await narrow.setViewportSize({ width: 767, height: 340 });
    const top = await narrow.evaluate(() => {
      const screen = document.querySelector('[data-testid="upload-view"]');
      screen.scrollTop = 0;
      return {
        title: document.querySelector(".upload-title").getBoundingClientRect().top,
        screen: screen.getBoundingClientRect().top,
        scrolls: screen.scrollHeight > screen.clientHeight,
      };
    });
    await narrow.setViewportSize(NARROW);
    assert(top.scrolls && top.title >= top.screen, JSON.stringify(top));
  });

  await check("a 100 MB file uploads by content, stored byte for byte", async () => {
    const bigPath = join(dir, "big.pdf");
    const bytes = makePdf(["Large file"], { padding: randomBytes(100 * 1024 * 1024) });
    writeFileSync(bigPath, bytes);
    const { documentId } = await uploadThroughUi(narrow, bigPath);
    const doc = await host.call("get_document", { id: documentId });
    const hash = createHash("sha256").update(bytes).digest("hex");
    assert(doc.ok && doc.value.file_hash === hash, `hash ${doc.value?.file_hash} want ${hash}`);
    assert(statSync(doc.value.original_path).size === bytes.length, "stored size");
  });

  const pt = await newPage(host, { viewport: WIDE, locale: "pt-BR" });
  await openApp(pt, host);

  await check("a Portuguese browser gets the Portuguese interface and pt-BR is stored", async () => {
    const got = await pt.evaluate(() => ({
      titles: [...document.querySelectorAll('[data-testid="nav-rail"] button')].map((b) => b.title),
      subtitle: document.querySelector(".upload-subtitle")?.textContent,
      stored: localStorage.getItem("tarnel-language"),
      lang: document.documentElement.lang,
    }));
    const want = ["Enviar", "Revisar", "Histórico", "Dados Sensíveis", "Configurações"];
    assert(JSON.stringify(got.titles) === JSON.stringify(want), `titles ${got.titles}`);
    assert(got.subtitle?.startsWith("Detecte e redija"), `subtitle ${got.subtitle}`);
    assert(got.stored === "pt-BR" && got.lang === "en", JSON.stringify(got));
  });
  await pt.screenshot({ path: `${out}/upload-1280-pt.png` });

  await check("files that do not open are refused in the reader's language, and nothing of them is kept", async () => {
    const notes = join(dir, "notes.pdf");
    writeFileSync(notes, "Meeting notes, plain text.\nNothing of a PDF here.\n");
    const plain = join(dir, "plain.pdf");
    writeFileSync(plain, makePdf(["Secret terms for Jane Doe"]));
    const locked = join(dir, "locked.pdf");
    execFileSync("qpdf", ["--encrypt", "user", "owner", "256", "--", plain, locked]);
    const archive = join(dir, "archive.docx");
    writeFileSync(archive, makeZip({ "word/other.xml": "<w:document/>" }));
    const empty = join(dir, "empty.pdf");
    writeFileSync(empty, "");
    const stored = () => readdirSync(join(host.dataDir, "documents")).length;
    const before = { rows: (await host.call("get_history", { offset: 0, limit: -1 })).value.length, copies: stored() };
    const cases = [
      [wide, notes, "dialog", "This file cannot be read as a PDF. It may be damaged."],
      [wide, empty, "dialog", "This file cannot be read as a PDF. It may be damaged."],
      [narrow, archive, "picker", "This file cannot be read as a DOCX. It may be damaged."],
      [pt, locked, "picker", "Este PDF está protegido por senha"],
      [pt, locked, "dialog", "Este PDF está protegido por senha"],
    ];
    for (const [page, path, via, want] of cases) {
      const shown = await uploadThroughUi(page, path, { via }).then(
        () => "(opened for review)",
        (err) => String(err.message).replace(`upload of ${path} failed: `, ""),
      );
      assert(shown === want, `${path} by ${via}: ${shown} (want ${want})`);
    }
    await pt.screenshot({ path: `${out}/upload-1280-pt-refused.png` });
    const after = { rows: (await host.call("get_history", { offset: 0, limit: -1 })).value.length, copies: stored() };
    assert(JSON.stringify(after) === JSON.stringify(before), `before ${JSON.stringify(before)}, after ${JSON.stringify(after)}`);
    const temporary = readdirSync(host.dataDir).filter((n) => n.startsWith("upload_"));
    assert(temporary.length === 0, `left: ${temporary}`);
  });

  // A page as a person opens it in a browser: no test hook for the dialog.
  const plain = await newPage(host, { viewport: WIDE, locale: "en-US" });
  await openApp(plain, host);
  const reviewOpens = async (previous) => {
    const handle = await plain.waitForFunction(
      (prev) => {
        const el = document.querySelector('[data-testid="review-view"]');
        const error = document.querySelector('[data-testid="upload-error"]');
        if (error) return { error: error.textContent };
        return el && el.dataset.documentId !== prev ? { documentId: el.dataset.documentId, fileType: el.dataset.fileType } : null;
      },
      previous,
      { timeout: 30000 },
    );
    const got = await handle.jsonValue();
    assert(!got.error, got.error);
    return got;
  };
  const toUpload = async () => {
    await plain.click('[data-testid="nav-history"]');
    await plain.click('[data-testid="nav-upload"]');
    await plain.waitForSelector('[data-testid="upload-drop"]');
  };
  // A drag of files made in the page, as the browser hands a real one over.
  const dragOf = (files) =>
    plain.evaluateHandle((files) => {
      const dt = new DataTransfer();
      for (const f of files) {
        const bytes = Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0));
        dt.items.add(new File([bytes], f.name));
      }
      return dt;
    }, files);
  const asFile = (name, path) => ({ name, base64: readFileSync(path).toString("base64") });

  await check("on the loopback host a click at 1280 and 900 px opens the browser's picker and uploads by content", async () => {
    let previous = null;
    for (const [width, path, type] of [[1280, pdfPath, "pdf"], [900, docxPath, "docx"]]) {
      await plain.setViewportSize({ width, height: 800 });
      await toUpload();
      const [chooser] = await Promise.all([plain.waitForEvent("filechooser", { timeout: 5000 }), plain.click('[data-testid="upload-drop"]')]);
      await chooser.setFiles(path);
      const { documentId, fileType } = await reviewOpens(previous);
      previous = documentId;
      assert(fileType === type, `${width}: file type ${fileType}`);
      const doc = await host.call("get_document", { id: documentId });
      assert(doc.ok && doc.value.file_hash === createHash("sha256").update(readFileSync(path)).digest("hex"), JSON.stringify(doc));
    }
    await plain.setViewportSize(WIDE);
  });

  await check("on the loopback host a dropped file is uploaded by content, the first one, a PDF or DOCX only", async () => {
    await toUpload();
    const before = (await host.call("get_history", { offset: 0, limit: 100 })).value.length;
    const drop = '[data-testid="upload-drop"]';
    await plain.dispatchEvent(drop, "dragenter", { dataTransfer: await dragOf([asFile("letter.docx", docxPath)]) });
    assert((await plain.getAttribute(drop, "class")).includes("upload-drop-over"), "highlight while over");
    await plain.dispatchEvent(drop, "dragleave", { dataTransfer: await dragOf([asFile("letter.docx", docxPath)]) });
    assert(!(await plain.getAttribute(drop, "class")).includes("upload-drop-over"), "highlight gone");

    await plain.dispatchEvent(drop, "drop", { dataTransfer: await dragOf([asFile("notes.txt", docPath), asFile("Contract.PDF", pdfPath)]) });
    await plain.waitForTimeout(500);
    const after = (await host.call("get_history", { offset: 0, limit: 100 })).value.length;
    assert(after === before, `a text file first uploaded something (${before} -> ${after})`);
    assert((await plain.getAttribute('[data-testid="app-shell"]', "data-view")) === "upload", "still on upload");

    const previous = await plain.evaluate(() => document.querySelector('[data-testid="review-view"]')?.dataset.documentId ?? null);
    await plain.dispatchEvent(drop, "drop", { dataTransfer: await dragOf([asFile("letter.docx", docxPath), asFile("Contract.PDF", pdfPath)]) });
    const { documentId, fileType } = await reviewOpens(previous);
    assert(fileType === "docx", `file type ${fileType}`);
    const doc = await host.call("get_document", { id: documentId });
    assert(doc.ok && doc.value.filename === "letter.docx", JSON.stringify(doc));
    const count = (await host.call("get_history", { offset: 0, limit: 100 })).value.length;
    assert(count === before + 1, `one document added, ${before} -> ${count}`);
  });

  await check("on the loopback host a drop elsewhere keeps the page and uploads nothing", async () => {
    await plain.click('[data-testid="nav-history"]');
    const before = (await host.call("get_history", { offset: 0, limit: 100 })).value.length;
    const kept = await plain.evaluate(
      ({ name, base64 }) => {
        const dt = new DataTransfer();
        dt.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
        const over = new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true });
        const drop = new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true });
        document.body.dispatchEvent(over);
        document.body.dispatchEvent(drop);
        return over.defaultPrevented && drop.defaultPrevented;
      },
      asFile("Contract.PDF", pdfPath),
    );
    assert(kept, "the browser's own handling of the drop was not held back");
    await plain.waitForTimeout(300);
    const after = (await host.call("get_history", { offset: 0, limit: 100 })).value.length;
    assert(after === before, `${before} -> ${after}`);
  });

  await check("no script errors, no policy violations, no requests outside the host", async () => {
    for (const [name, page] of [["wide", wide], ["narrow", narrow], ["pt", pt], ["plain", plain]]) {
      assert(page.problems.length === 0, `${name}: ${page.problems.join("; ")}`);
      assert(page.foreign.length === 0, `${name}: ${page.foreign.join(", ")}`);
    }
  });
}
