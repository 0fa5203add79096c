// Small documents for the export suites, made in memory: a PDF of text runs
// in Helvetica (each run one text object, optionally turned by an angle) and a
// DOCX of plain paragraphs. Both are enough for the core's intake and for the
// PDF library; nothing else is aimed at.
import { pdfFromObjects } from "./fixtures.mjs";

const pdfString = (s) => `(${s.replace(/[\\()]/g, (c) => `\\${c}`)})`;

/**
 * pages: [{ width = 612, height = 792, runs: [{ text, x, y, size = 12, angle = 0 }] }]
 * Every run is its own BT/ET, so the PDF library gives one item per run.
 */
export function makePdf(pages) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  const catalog = add(null);
  const pagesObj = add(null);
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const kids = [];
  for (const page of pages) {
    const width = page.width ?? 612;
    const height = page.height ?? 792;
    const ops = [];
    for (const run of page.runs) {
      const size = run.size ?? 12;
      const a = ((run.angle ?? 0) * Math.PI) / 180;
      const [c, s] = [Math.cos(a), Math.sin(a)].map((v) => (Math.abs(v) < 1e-12 ? 0 : v).toFixed(6));
      const ns = (Math.abs(Math.sin(a)) < 1e-12 ? 0 : -Math.sin(a)).toFixed(6);
      ops.push(`BT /F1 ${size} Tf ${c} ${s} ${ns} ${c} ${run.x} ${run.y} Tm ${pdfString(run.text)} Tj ET`);
    }
    const stream = ops.join("\n");
    const content = add(`<< /Length ${Buffer.byteLength(stream, "latin1")} >>\nstream\n${stream}\nendstream`);
    const rotate = page.rotate ? ` /Rotate ${page.rotate}` : "";
    kids.push(
      add(
        `<< /Type /Page /Parent ${pagesObj} 0 R /MediaBox [0 0 ${width} ${height}]${rotate} /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`,
      ),
    );
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pagesObj} 0 R >>`;
  objects[pagesObj - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;
  return pdfFromObjects(objects, catalog);
}

export { makeDocx, makeZip } from "./fixtures.mjs";

// A two-page letter: the same e-mail in two items, words with descenders, a
// stamp turned by 30 degrees and a line of margin text turned by 90; the
// second page is A4 with a telephone number.
export const LETTER_PAGES = [
  {
    runs: [
      { text: "Write to peggy.quigley@example.org today", x: 72, y: 700 },
      { text: "or to peggy.quigley@example.org", x: 72, y: 670 },
      { text: "nothing to hide in this line", x: 72, y: 600 },
      { text: "quay.gypsy@example.org", x: 300, y: 400, size: 16, angle: 30 },
      { text: "jury.pool@example.org", x: 40, y: 200, size: 11, angle: 90 },
    ],
  },
  {
    width: 595.28,
    height: 841.89,
    runs: [{ text: "Call +1 415 555 0199 about the pygmy quagga", x: 72, y: 760 }],
  },
];
// The texts the scan finds on each page of the letter.
export const LETTER_COVERED = [["peggy.quigley@example.org", "quay.gypsy@example.org", "jury.pool@example.org"], ["+1 415 555 0199"]];


// A six-page report whose pages differ at a glance: each has its own heading
// in large type at its own place, its own number of body lines and its own
// e-mail address; the first five are Letter, the last A4.
const REPORT_ADDRESSES = ["alba.ruiz", "bruno.sa", "carla.dias", "dario.gil", "elena.paz", "fabio.leal"].map((n) => `${n}@example.org`);
export const REPORT_PAGES = REPORT_ADDRESSES.map((address, i) => {
  const last = i === REPORT_ADDRESSES.length - 1;
  const height = last ? 841.89 : 792;
  const runs = [{ text: `Section ${i + 1}`, x: 60 + 50 * i, y: height - 110 - 50 * i, size: 44 }];
  for (let k = 0; k < 3 + 2 * i; k++) runs.push({ text: `Line ${k + 1} of part ${i + 1}: the quarterly figures stand as agreed.`, x: 72, y: height - 180 - 50 * i - 18 * k });
  runs.push({ text: `Questions go to ${address} by Friday`, x: 72, y: 60 + 12 * i });
  return last ? { width: 595.28, height, runs } : { runs };
});
export const REPORT_COVERED = REPORT_ADDRESSES.map((a) => [a]);

// A long report for the page workers (they open for documents of some tens
// of pages): `count` pages that differ at a glance like the six above, each
// with its heading at its own place, its own number of lines and its own
// e-mail address.
export function longReport(count) {
  const addresses = Array.from({ length: count }, (_, i) => `reader.${i + 1}@example.org`);
  const pages = addresses.map((address, i) => {
    const runs = [{ text: `Part ${i + 1}`, x: 60 + 37 * (i % 11), y: 680 - 41 * (i % 7), size: 40 }];
    for (let k = 0; k < 2 + (i % 9); k++) runs.push({ text: `Line ${k + 1} of part ${i + 1}: the figures stand as agreed.`, x: 72, y: 380 - 18 * k });
    runs.push({ text: `Questions go to ${address} by Friday`, x: 72, y: 60 + 3 * (i % 13) });
    return { runs };
  });
  return { pages, covered: addresses.map((a) => [a]) };
}
