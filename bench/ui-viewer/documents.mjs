// The long documents of the review benchmarks, made in memory: a letter of
// 40 lines a page with a finding on every other line, and paragraphs with one
// e-mail each behind a few characters of two and three UTF-8 bytes.
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const ui = join(dirname(fileURLToPath(import.meta.url)), "../../ui");
const { makePdf, makeDocx, letterLines } = await import(pathToFileURL(join(ui, "e2e/viewer-fixtures.mjs")).href);

function letterPage(p) {
  const lines = [];
  for (let i = 0; i < 40; i++) {
    const k = p * 40 + i;
    const finding = [
      `person${k}@example.org`,
      `+1 415 555 ${String(1000 + (k % 9000)).padStart(4, "0")}`,
      "Maria Garcia",
      "DE89370400440532013000",
    ][(i >> 1) % 4];
    lines.push(i % 2 === 0 ? `Item ${k}: please contact ${finding} about the order of last week` : `The delivery of the parts was made on time and the invoice is enclosed here ${i}`);
  }
  return { lines: letterLines(lines, { top: 760, step: 18, size: 10 }) };
}

/** A PDF letter of `pages` pages, about 3 KB of text and 20 findings a page. */
export const letterPdf = (pages) => makePdf(Array.from({ length: pages }, (_, p) => letterPage(p)));

const paragraph = (k) =>
  `Item ${k}: the café order of last week (5 € off) goes to person${k}@example.org, who confirmed that the delivery of the parts was made on time and the invoice enclosed.`;

/** A DOCX of `count` paragraphs of about 150 characters, one finding each. */
export const paragraphsDocx = (count) => makeDocx(Array.from({ length: count }, (_, k) => paragraph(k)));
