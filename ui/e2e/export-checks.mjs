// Checks of an exported file by its content, shared by the browser suite and
// the window road: a flattened PDF must hold no text, one image per page at
// twice the page's size, and be dark (black bars) or light with a label
// (label style) over every approved finding's glyphs; a redacted DOCX must
// hold the replacements and none of the original texts.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { inflateRawSync } from "node:zlib";
import { checkWordBoxes } from "./word-checks.mjs";

const run = (cmd, args) => execFileSync(cmd, args, { encoding: "latin1", maxBuffer: 256 << 20 });

export const pdfText = (path) => execFileSync("pdftotext", ["-q", path, "-"], { encoding: "utf8" });

/** pdfimages -list: one entry per image with its page, size and encoding. */
export function pdfImages(path) {
  return run("pdfimages", ["-list", path])
    .split("\n")
    .slice(2)
    .filter((l) => l.trim())
    .map((l) => {
      const f = l.trim().split(/\s+/);
      return { page: Number(f[0]), type: f[2], width: Number(f[3]), height: Number(f[4]), enc: f[8] };
    });
}

/** Page sizes in points, from pdfinfo. */
export function pdfPageSizes(path) {
  const count = Number(run("pdfinfo", [path]).match(/^Pages:\s+(\d+)/m)[1]);
  const info = run("pdfinfo", ["-f", "1", "-l", String(count), path]);
  return [...info.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map((m) => ({ width: Number(m[1]), height: Number(m[2]) }));
}

/** One page rendered by pdftoppm at `dpi` as RGB pixels (grey levels with `gray`). */
export function renderPage(path, pageNum, dpi = 144, { gray = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "tarnel-ppm-"));
  try {
    const args = ["-r", String(dpi), "-f", String(pageNum), "-l", String(pageNum), "-singlefile", ...(gray ? ["-gray"] : [])];
    execFileSync("pdftoppm", [...args, path, join(dir, "p")]);
    const buf = readFileSync(join(dir, gray ? "p.pgm" : "p.ppm"));
    // P6 (P5) header: magic, width, height, max value, each followed by white space.
    let at = 0;
    const fields = [];
    while (fields.length < 4) {
      while (/\s/.test(String.fromCharCode(buf[at]))) at++;
      let s = "";
      while (!/\s/.test(String.fromCharCode(buf[at]))) s += String.fromCharCode(buf[at++]);
      fields.push(s);
    }
    at++;
    const [, w, h] = fields;
    return { width: Number(w), height: Number(h), data: buf.subarray(at), scale: dpi / 72 };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** The text runs of a PDF as the PDF library sees them (node build). */
export async function pdfRuns(bytes) {
  const pdfjs = await import("pdfjs-dist/legacy/build/pdf.mjs");
  const doc = await pdfjs.getDocument({ data: new Uint8Array(bytes), isEvalSupported: false, verbosity: 0 }).promise;
  const pages = [];
  for (let n = 1; n <= doc.numPages; n++) {
    const page = await doc.getPage(n);
    const [, , , top] = page.view;
    const { width, height } = page.getViewport({ scale: 1 });
    const runs = (await page.getTextContent()).items.filter((i) => i.str);
    pages.push({ top, width, height, runs: runs.map((i) => ({ str: i.str, transform: i.transform, width: i.width, height: i.height })) });
  }
  await doc.destroy();
  return pages;
}

/**
 * The pixels of a run's glyph area (from below the descenders up to the
 * capitals, along the run's direction), kept `inset` pixels from its edges.
 */
export function runPixels(run, pageTop, image, inset = 2) {
  const [a, b, c, d, ox, oy] = run.transform;
  const la = Math.hypot(a, b);
  const lc = Math.hypot(c, d);
  const ux = [a / la, b / la];
  const uy = [c / lc, d / lc];
  const h = run.height;
  const s = image.scale;
  const margin = inset / s;
  const lo = { along: margin, up: -0.21 * h + margin };
  const hi = { along: run.width - margin, up: 0.74 * h - margin };
  const corners = [
    [lo.along, lo.up],
    [hi.along, lo.up],
    [lo.along, hi.up],
    [hi.along, hi.up],
  ].map(([p, q]) => [ox + p * ux[0] + q * uy[0], oy + p * ux[1] + q * uy[1]]);
  const xs = corners.map(([x]) => x * s);
  const ys = corners.map(([, y]) => (pageTop - y) * s);
  const out = [];
  for (let py = Math.floor(Math.min(...ys)); py <= Math.ceil(Math.max(...ys)); py++) {
    for (let px = Math.floor(Math.min(...xs)); px <= Math.ceil(Math.max(...xs)); px++) {
      if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
      const X = (px + 0.5) / s - ox;
      const Y = pageTop - (py + 0.5) / s - oy;
      const along = X * ux[0] + Y * ux[1];
      const up = X * uy[0] + Y * uy[1];
      if (along >= lo.along && along <= hi.along && up >= lo.up && up <= hi.up) out.push([px, py]);
    }
  }
  return out;
}

export function luminance(image, [px, py]) {
  const i = (py * image.width + px) * 3;
  return 0.299 * image.data[i] + 0.587 * image.data[i + 1] + 0.114 * image.data[i + 2];
}

/** Summary of an area: its darkest and lightest pixel and the share of light ones. */
export function areaStats(image, pixels) {
  let min = 255;
  let max = 0;
  let light = 0;
  for (const p of pixels) {
    const l = luminance(image, p);
    min = Math.min(min, l);
    max = Math.max(max, l);
    if (l > 200) light++;
  }
  return { count: pixels.length, min, max, lightShare: pixels.length ? light / pixels.length : 0 };
}

/** The runs of a page that hold any of the given texts. */
export const runsHolding = (page, texts) => page.runs.filter((r) => texts.some((t) => r.str.includes(t)));

/**
 * Checks a flattened export against its source PDF. `covered` lists, per
 * page index, the texts whose runs must be covered; `visible` the texts
 * whose runs must stay readable. Returns the problems found (empty: fine).
 */
export async function checkFlattened(exportPath, sourceBytes, { covered, visible = {}, style = "black_bar" }) {
  const problems = [];
  const text = pdfText(exportPath).replace(/\s+/g, "");
  if (text !== "") problems.push(`pdftotext found text: ${JSON.stringify(text.slice(0, 80))}`);
  const source = await pdfRuns(sourceBytes);
  const sizes = pdfPageSizes(exportPath);
  const images = pdfImages(exportPath);
  const sourceSizes = source.map(({ width, height }) => ({ width, height }));
  if (sizes.length !== source.length) problems.push(`${sizes.length} pages, want ${source.length}`);
  sizes.forEach((s, i) => {
    const w = sourceSizes[i];
    if (!w || Math.abs(s.width - w.width) > 0.01 || Math.abs(s.height - w.height) > 0.01)
      problems.push(`page ${i + 1} is ${s.width} x ${s.height}, want ${w?.width} x ${w?.height}`);
    const mine = images.filter((im) => im.page === i + 1);
    if (mine.length !== 1) problems.push(`page ${i + 1} holds ${mine.length} images`);
    else if (mine[0].width !== Math.floor(2 * w.width) || mine[0].height !== Math.floor(2 * w.height) || mine[0].enc !== "jpeg")
      problems.push(`page ${i + 1} image ${mine[0].width}x${mine[0].height} ${mine[0].enc}`);
  });
  for (let i = 0; i < source.length; i++) {
    const texts = covered[i] ?? [];
    const shown = visible[i] ?? [];
    if (!texts.length && !shown.length) continue;
    const image = renderPage(exportPath, i + 1);
    // A run that is the finding is checked whole, along its own direction;
    // a finding inside a longer run word by word, below.
    for (const r of runsHolding(source[i], texts).filter((r) => texts.includes(r.str.trim()))) {
      const stats = areaStats(image, runPixels(r, source[i].top, image));
      if (stats.count === 0) problems.push(`page ${i + 1} "${r.str}": no pixels to check`);
      else if (style === "black_bar" && stats.max > 80)
        problems.push(`page ${i + 1} "${r.str}": not dark everywhere (lightest ${stats.max.toFixed(0)})`);
      else if (style === "text_replace" && (stats.lightShare < 0.6 || stats.min > 170))
        problems.push(`page ${i + 1} "${r.str}": no white box with a label (light ${stats.lightShare.toFixed(2)}, darkest ${stats.min.toFixed(0)})`);
    }
    for (const r of runsHolding(source[i], shown)) {
      const stats = areaStats(image, runPixels(r, source[i].top, image));
      if (stats.lightShare < 0.4 || stats.min > 120)
        problems.push(`page ${i + 1} "${r.str}": should be readable (light ${stats.lightShare.toFixed(2)}, darkest ${stats.min.toFixed(0)})`);
    }
  }
  const within = source.map((page, i) => (covered[i] ?? []).filter((t) => page.runs.some((r) => r.str.includes(t) && r.str.trim() !== t)));
  if (style === "black_bar" && within.some((t) => t.length)) problems.push(...(await checkWordBoxes(exportPath, sourceBytes, within)).problems);
  return problems;
}

/** The page's area of a run in pixels at `scale` per point, as [x0, y0, x1, y1], grown by `pad` of its height. */
function runBounds(run, pageTop, scale, pad) {
  const [a, b, c, d, ox, oy] = run.transform;
  const la = Math.hypot(a, b) || 1;
  const lc = Math.hypot(c, d) || 1;
  const g = pad * run.height;
  const pts = [
    [-g, -g - 0.25 * run.height],
    [run.width + g, -g - 0.25 * run.height],
    [-g, run.height + g],
    [run.width + g, run.height + g],
  ].map(([p, q]) => [ox + (p * a) / la + (q * c) / lc, oy + (p * b) / la + (q * d) / lc]);
  const xs = pts.map(([x]) => x * scale);
  const ys = pts.map(([, y]) => (pageTop - y) * scale);
  return [Math.floor(Math.min(...xs)), Math.floor(Math.min(...ys)), Math.ceil(Math.max(...xs)), Math.ceil(Math.max(...ys))];
}

/** A grey page averaged over blocks of `k` x `k` pixels; a block with a masked pixel is masked. */
function blocks(image, mask, k) {
  const w = Math.floor(image.width / k);
  const h = Math.floor(image.height / k);
  const data = new Float64Array(w * h);
  const masked = new Uint8Array(w * h);
  for (let y = 0; y < h * k; y++) {
    for (let x = 0; x < w * k; x++) {
      const b = Math.floor(y / k) * w + Math.floor(x / k);
      data[b] += image.data[y * image.width + x] / (k * k);
      if (mask[y * image.width + x]) masked[b] = 1;
    }
  }
  return { width: w, height: h, data, masked };
}

/**
 * Proves that every exported page is its own source page: both rendered by
 * pdftoppm in grey and averaged over blocks of `block` pixels, the mean
 * absolute difference outside the boxes of the runs that hold an approved
 * text (`covered`, per page index) must be small against its own source
 * page (`limit` grey levels: the two renderers smooth text edges and
 * enlarged pictures differently) and at least twice as large against every
 * other page of the same size; and no two page images of the export may be
 * the same bytes. Returns the problems found (empty: fine).
 */
export async function checkPageIdentity(exportPath, sourcePath, { covered, dpi = 72, block = 6, limit = 6 }) {
  const problems = [];
  const source = await pdfRuns(readFileSync(sourcePath));
  const scale = dpi / 72;
  const rendered = source.map((page, i) => {
    const theirs = renderPage(sourcePath, i + 1, dpi, { gray: true });
    const mine = renderPage(exportPath, i + 1, dpi, { gray: true });
    const mask = new Uint8Array(theirs.width * theirs.height);
    for (const r of runsHolding(page, covered[i] ?? [])) {
      const [x0, y0, x1, y1] = runBounds(r, page.top, scale, 0.3);
      for (let y = Math.max(0, y0); y < Math.min(theirs.height, y1); y++)
        mask.fill(1, y * theirs.width + Math.max(0, x0), y * theirs.width + Math.min(theirs.width, x1));
    }
    const same = mine.width === theirs.width && mine.height === theirs.height;
    if (!same) problems.push(`page ${i + 1} renders ${mine.width}x${mine.height}, its source ${theirs.width}x${theirs.height}`);
    return same ? { mine: blocks(mine, mask, block), theirs: blocks(theirs, mask, block) } : null;
  });
  const difference = (a, b, masked) => {
    if (a.width !== b.width || a.height !== b.height) return null;
    let sum = 0;
    let n = 0;
    for (let k = 0; k < a.data.length; k++) {
      if (masked[k]) continue;
      sum += Math.abs(a.data[k] - b.data[k]);
      n++;
    }
    return n ? sum / n : null;
  };
  rendered.forEach((r, i) => {
    if (!r) return;
    const own = difference(r.mine, r.theirs, r.mine.masked);
    if (own === null || own > limit) problems.push(`page ${i + 1} differs from its source page by ${own?.toFixed(2)} grey levels outside the boxes`);
    rendered.forEach((o, j) => {
      const other = j === i || !o ? null : difference(r.mine, o.theirs, r.mine.masked);
      if (other !== null && other <= 2 * own)
        problems.push(`page ${i + 1} is as close to source page ${j + 1} (${other.toFixed(2)}) as to its own (${own.toFixed(2)})`);
    });
  });
  const dir = mkdtempSync(join(tmpdir(), "tarnel-images-"));
  try {
    execFileSync("pdfimages", ["-j", exportPath, join(dir, "i")]);
    const seen = new Map();
    for (const name of readdirSync(dir).sort()) {
      const hash = createHash("sha256").update(readFileSync(join(dir, name))).digest("hex");
      if (seen.has(hash)) problems.push(`images ${seen.get(hash)} and ${name} are the same`);
      else seen.set(hash, name);
    }
    if (readdirSync(dir).length !== source.length) problems.push(`${readdirSync(dir).length} images for ${source.length} pages`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  return problems;
}

/** The entries of a ZIP file (stored or deflated), by name. */
export function unzip(buf) {
  const out = {};
  let end = buf.length - 22;
  while (end >= 0 && buf.readUInt32LE(end) !== 0x06054b50) end--;
  const count = buf.readUInt16LE(end + 10);
  let at = buf.readUInt32LE(end + 16);
  for (let k = 0; k < count; k++) {
    const method = buf.readUInt16LE(at + 10);
    const size = buf.readUInt32LE(at + 20);
    const nameLen = buf.readUInt16LE(at + 28);
    const extra = buf.readUInt16LE(at + 30);
    const comment = buf.readUInt16LE(at + 32);
    const local = buf.readUInt32LE(at + 42);
    const name = buf.subarray(at + 46, at + 46 + nameLen).toString("utf8");
    const lnameLen = buf.readUInt16LE(local + 26);
    const lextra = buf.readUInt16LE(local + 28);
    const data = buf.subarray(local + 30 + lnameLen + lextra, local + 30 + lnameLen + lextra + size);
    out[name] = method === 8 ? inflateRawSync(data) : Buffer.from(data);
    at += 46 + nameLen + extra + comment;
  }
  return out;
}

/** Checks a redacted DOCX: replacements in word/document.xml, originals in no entry. */
export function checkDocx(path, { replaced, originals }) {
  const problems = [];
  const entries = unzip(readFileSync(path));
  const doc = entries["word/document.xml"]?.toString("utf8") ?? "";
  if (!doc) problems.push("no word/document.xml");
  for (const r of replaced) if (!doc.includes(r)) problems.push(`replacement ${r} missing from word/document.xml`);
  for (const [name, data] of Object.entries(entries)) {
    const text = data.toString("utf8");
    for (const o of originals) if (text.includes(o)) problems.push(`original ${o} still in ${name}`);
  }
  return problems;
}
