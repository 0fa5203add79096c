// Documents for the viewer's suites and benchmark, written in memory: PDFs of
// text lines (one text object per line, in Helvetica, which is not embedded,
// or in a Japanese font through a predefined character map) and DOCX files of
// plain paragraphs.
import { pdfFromObjects } from "./fixtures.mjs";

const pdfString = (s) => `(${s.replace(/[\\()]/g, (c) => `\\${c}`)})`;
// UTF-16BE hex for a font whose encoding is a UCS-2 character map.
const ucs2Hex = (s) => `<${Buffer.from(s, "utf16le").swap16().toString("hex").toUpperCase()}>`;

/**
 * pages: [{ width = 612, height = 792, rotate, lines: [{ text, x, y, size = 12, font = "F1" | "J1" }] }]
 * Answers the PDF's bytes.
 */
export function makePdf(pages) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  const catalog = add(null);
  const pagesObj = add(null);
  const helvetica = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const descriptor = add(
    "<< /Type /FontDescriptor /FontName /HeiseiMin-W3 /Flags 6 /FontBBox [-123 -257 1001 910] /ItalicAngle 0 /Ascent 723 /Descent -241 /CapHeight 709 /StemV 69 >>",
  );
  const cidFont = add(
    `<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor ${descriptor} 0 R /DW 1000 >>`,
  );
  const japanese = add(`<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding /UniJIS-UCS2-H /DescendantFonts [${cidFont} 0 R] >>`);
  const kids = [];
  for (const page of pages) {
    const width = page.width ?? 612;
    const height = page.height ?? 792;
    const ops = page.lines.map((l) => {
      const font = l.font ?? "F1";
      const text = font === "J1" ? ucs2Hex(l.text) : pdfString(l.text);
      return `BT /${font} ${l.size ?? 12} Tf ${l.x} ${l.y} Td ${text} Tj ET`;
    });
    const stream = ops.join("\n");
    const content = add(`<< /Length ${Buffer.byteLength(stream, "latin1")} >>\nstream\n${stream}\nendstream`);
    const rotate = page.rotate ? ` /Rotate ${page.rotate}` : "";
    kids.push(
      add(
        `<< /Type /Page /Parent ${pagesObj} 0 R /MediaBox [0 0 ${width} ${height}]${rotate} /Resources << /Font << /F1 ${helvetica} 0 R /J1 ${japanese} 0 R >> >> /Contents ${content} 0 R >>`,
      ),
    );
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pagesObj} 0 R >>`;
  objects[pagesObj - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;
  return pdfFromObjects(objects, catalog);
}

export { makeDocx, makeZip } from "./fixtures.mjs";

/** Lines of a letter page: `n` lines of about 70 characters, top down from y 760. */
export function letterLines(texts, { x = 72, top = 760, step = 16, size = 11 } = {}) {
  return texts.map((text, i) => ({ text, x, y: top - i * step, size }));
}
