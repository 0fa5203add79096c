// Checks a flattened export word by word against its source, with the word
// boxes of an independent reader (pdftotext -bbox of the source): every word
// of an approved finding must be dark all over its glyph area in the export
// (the word's extent along the line, from below the descenders up to the
// capitals of its line), so no part of a covered glyph stays readable; the
// other words on the same lines must stay readable (their boxes light on
// average, with ink in them), and no other word of the page, on the lines
// above and below or a mark raised after a name, may be darkened (no more
// than a sliver of its glyph area under a box: dark in runs along the row
// longer than any letter's stroke, where pdftoppm's picture of the source
// is not dark). Words that hold a finding and more (a
// mail address with its full stop) are left out of all three.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { luminance, pdfRuns, renderPage } from "./export-checks.mjs";

const unescape = (s) => s.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, "&");

/** The words of each page of a PDF with their boxes in points (y downwards). */
export function pdfWords(bytes) {
  const dir = mkdtempSync(join(tmpdir(), "tarnel-words-"));
  try {
    const path = join(dir, "source.pdf");
    writeFileSync(path, bytes);
    const html = execFileSync("pdftotext", ["-bbox", path, "-"], { encoding: "utf8", maxBuffer: 64 << 20 });
    return html
      .split("<page ")
      .slice(1)
      .map((p) =>
        [...p.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({
          x0: Number(m[1]),
          y0: Number(m[2]),
          x1: Number(m[3]),
          y1: Number(m[4]),
          text: unescape(m[5]),
        })),
      );
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/**
 * Sorts the words of a page by the approved texts (per page, as the findings
 * hold them): "approved" where a run of words is exactly a finding's words,
 * "partial" where a word holds part of a finding and more, else "other".
 */
export function classifyWords(words, texts) {
  const kind = words.map(() => "other");
  for (const text of texts) {
    const tokens = text.split(/\s+/).filter(Boolean);
    if (!tokens.length) continue;
    for (let i = 0; i + tokens.length <= words.length; i++) {
      if (tokens.every((t, k) => words[i + k].text === t)) for (let k = 0; k < tokens.length; k++) kind[i + k] = "approved";
    }
    words.forEach((w, i) => {
      if (kind[i] === "other" && tokens.some((t) => w.text.includes(t))) kind[i] = "partial";
    });
  }
  return kind;
}

// A capital with a mark above it (Å, É) reaches higher than the capitals.
const ACCENTED_CAPITAL = /\p{Lu}\p{Mn}/u;

/**
 * The glyph area of a word: its extent along the line, and from a fifth of
 * its line's height below the baseline (the descenders of g, y and ç) up to
 * the capitals, 0.72 of it, or 0.86 for a word with an accented capital (the
 * reader's word boxes reach from the font's ascent to its descent, beyond any
 * glyph). The line is the upright run of the source holding the word.
 */
function glyphArea(w, runs, top) {
  const run = runs.find((r) => {
    const [a, b, c, d, x, y] = r.transform;
    const base = top - y;
    return b === 0 && c === 0 && a > 0 && d > 0 && base >= w.y0 && base <= w.y1 + 0.5 && x <= w.x0 + 0.5 && x + r.width >= w.x1 - 0.5;
  });
  if (!run) return null;
  const base = top - run.transform[5];
  const up = ACCENTED_CAPITAL.test(w.text.normalize("NFD")) ? 0.86 : 0.72;
  return { x0: w.x0, x1: w.x1, y0: base - up * run.height, y1: base + 0.2 * run.height };
}

// Pixels of a box, `inset` pixels inside its edges.
function boxStats(image, w, inset) {
  const s = image.scale;
  let n = 0;
  let sum = 0;
  let min = 255;
  let max = 0;
  for (let py = Math.ceil(w.y0 * s + inset); py <= Math.floor(w.y1 * s - inset); py++) {
    for (let px = Math.ceil(w.x0 * s + inset); px <= Math.floor(w.x1 * s - inset); px++) {
      if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
      const l = luminance(image, [px, py]);
      n++;
      sum += l;
      min = Math.min(min, l);
      max = Math.max(max, l);
    }
  }
  return { n, mean: n ? sum / n : 0, min, max };
}

/**
 * The share of a word's glyph area under a box: dark pixels of a dark run
 * along the row at least as long as the word's line is high, which strokes
 * of letters never make, and not dark in the source there.
 */
function boxedShare(image, source, w, height) {
  const s = image.scale;
  const least = Math.max(3, Math.round(height * s));
  let n = 0;
  let boxed = 0;
  const x0 = Math.ceil(w.x0 * s);
  const x1 = Math.floor(w.x1 * s);
  for (let py = Math.ceil(w.y0 * s); py <= Math.floor(w.y1 * s); py++) {
    if (py < 0 || py >= image.height) continue;
    // The dark run through each pixel of the row, looking beyond the word too.
    let runStart = -1;
    const dark = (px) => px >= 0 && px < image.width && luminance(image, [px, py]) <= DARK_MAX;
    for (let px = x0; px <= x1; px++) {
      if (px < 0 || px >= image.width) continue;
      n++;
      if (!dark(px)) {
        runStart = -1;
        continue;
      }
      if (runStart < 0) {
        runStart = px;
        while (dark(runStart - 1)) runStart--;
      }
      let runEnd = px;
      while (dark(runEnd + 1) && runEnd - runStart < least) runEnd++;
      if (runEnd - runStart + 1 >= least && luminance(source, [px, py]) > DARK_MAX) boxed++;
    }
  }
  return n ? boxed / n : 0;
}

/** Dark enough to hide every glyph: no pixel of the box lighter than this. */
export const DARK_MAX = 80;
/** A readable word: its box at least this light on average, and some ink in it. */
export const READABLE_MEAN = 150;
/**
 * A word not darkened: at most this share of its glyph area under a box (a
 * row or so where a box's edge is rounded to whole pixels) ...
 */
export const DARKENED_MAX = 0.1;
/**
 * ... or this share for a word right above an approved word with an
 * accented capital, on lines set so close that the capital's accent reaches
 * the word's descenders: the box over the capital takes its descender band.
 */
export const DARKENED_ABOVE_ACCENT = 0.25;
const INK = 140;

/**
 * Checks the export at `exportPath` against the source bytes; `approved` lists
 * the approved texts per page index. With `darkened` (when `approved` holds
 * every approved text) no other word may be darkened either. Returns the
 * problems (empty: fine) and the counts behind them.
 */
export async function checkWordBoxes(exportPath, sourceBytes, approved, { minReadable = 0.98, darkened = false } = {}) {
  const problems = [];
  const pages = pdfWords(sourceBytes);
  const source = await pdfRuns(sourceBytes);
  const dir = mkdtempSync(join(tmpdir(), "tarnel-words-"));
  const sourcePath = join(dir, "source.pdf");
  writeFileSync(sourcePath, sourceBytes);
  let covered = 0;
  let others = 0;
  let readable = 0;
  let nearby = 0;
  let darkest = 0;
  const unreadable = [];
  try {
    pages.forEach((words, i) => {
      const texts = approved[i] ?? [];
      if (!texts.length) return;
      const kind = classifyWords(words, texts);
      const lines = words.filter((_, k) => kind[k] === "approved").map((w) => w.y1);
      if (!lines.length) {
        problems.push(`page ${i + 1}: no word of ${JSON.stringify(texts)} in the source's words`);
        return;
      }
      const image = renderPage(exportPath, i + 1);
      const original = renderPage(sourcePath, i + 1);
      // The approved words whose accented capitals reach the line above.
      const accented = words
        .filter((w, k) => kind[k] === "approved" && ACCENTED_CAPITAL.test(w.text.normalize("NFD")))
        .map((w) => ({ w, area: glyphArea(w, source[i].runs, source[i].top) }))
        .filter(({ area }) => area);
      const overAccent = (w, area) =>
        accented.some(({ w: a, area: b }) => {
          const h = (b.y1 - b.y0) / 0.92;
          const below = b.y1 - area.y1;
          return a.x0 < w.x1 && a.x1 > w.x0 && below > 0.5 * h && below < 1.5 * h;
        });
      words.forEach((w, k) => {
        if (kind[k] === "approved") {
          covered++;
          const area = glyphArea(w, source[i].runs, source[i].top);
          const st = area ? boxStats(image, area, 1) : { n: 0 };
          if (st.n === 0) problems.push(`page ${i + 1} "${w.text}": no upright line of the source holds it`);
          else if (st.max > DARK_MAX) problems.push(`page ${i + 1} "${w.text}": not dark everywhere (lightest ${st.max.toFixed(0)})`);
          return;
        }
        if (kind[k] !== "other") return;
        if (lines.some((y) => Math.abs(y - w.y1) < 1)) {
          others++;
          const st = boxStats(image, w, 0);
          if (st.mean >= READABLE_MEAN && st.min <= INK) readable++;
          else unreadable.push(`${w.text} (mean ${st.mean.toFixed(0)})`);
        }
        const area = glyphArea(w, source[i].runs, source[i].top);
        const share = area ? boxedShare(image, original, area, area.y1 - area.y0) : 0;
        if (share > 0) nearby++;
        darkest = Math.max(darkest, share);
        const limit = area && overAccent(w, area) ? DARKENED_ABOVE_ACCENT : DARKENED_MAX;
        if (darkened && share > limit) problems.push(`page ${i + 1} "${w.text}": ${(100 * share).toFixed(0)}% of it darkened`);
      });
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  if (covered === 0) problems.push("no approved word to check");
  if (others && readable / others < minReadable)
    problems.push(`only ${readable} of ${others} other words on the approved lines readable: ${unreadable.slice(0, 12).join(", ")}`);
  return { problems, covered, others, readable, unreadable, nearby, darkest };
}
