// Small text PDFs for the end-to-end suites, with a correct cross-reference
// table: `textPdf`, one page per text, each line drawn in Helvetica (an entry
// `{ image: true }` is a page as a scanner writes it: a grey picture over the
// whole page and no text at all); and
// `linePdf`, each line one text show as word processors write them (a `TJ`
// array with kerning between pairs of glyphs, justified lines stretched at
// their blanks, or words set apart by positions instead of blanks), in
// Helvetica or in a TrueType font file embedded whole; and `spacedPdf`,
// lines in Helvetica under character spacing, word spacing and horizontal
// scaling, at a chosen size and leading, with marks raised after a word.
import { readFileSync } from "node:fs";
import { deflateSync } from "node:zlib";
import { pdfFromObjects } from "./fixtures.mjs";

const esc = (s) => s.replace(/[\\()]/g, (c) => `\\${c}`);

// A 204 x 264 grey picture, three points a pixel on a Letter page: a light
// sheet with dark bars where lines of print would be.
function scanPicture() {
  const w = 204;
  const h = 264;
  const px = Buffer.alloc(w * h, 235);
  for (let line = 0; line < 14; line++) {
    const y0 = 30 + line * 15;
    const len = 60 + ((line * 37) % 110);
    for (let y = y0; y < y0 + 6; y++) px.fill(40, y * w + 20, y * w + 20 + len);
  }
  const data = deflateSync(px);
  return Buffer.concat([
    Buffer.from(`<< /Type /XObject /Subtype /Image /Width ${w} /Height ${h} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length ${data.length} >>\nstream\n`, "latin1"),
    data,
    Buffer.from("\nendstream", "latin1"),
  ]);
}

export function textPdf(pages) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  const catalog = add("");
  const tree = add("");
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const picture = pages.some((p) => typeof p !== "string") ? add(scanPicture()) : 0;
  const kids = [];
  for (const text of pages) {
    let ops;
    let resources;
    if (typeof text === "string") {
      const lines = text.split("\n");
      ops = ["BT", "/F1 12 Tf", "14 TL", "72 720 Td", ...lines.map((l, i) => `${i ? "T* " : ""}(${esc(l)}) Tj`), "ET"].join("\n");
      resources = `<< /Font << /F1 ${font} 0 R >> >>`;
    } else {
      ops = "q 612 0 0 792 0 0 cm /Im1 Do Q";
      resources = `<< /XObject << /Im1 ${picture} 0 R >> >>`;
    }
    const content = add(`<< /Length ${Buffer.byteLength(ops, "latin1")} >>\nstream\n${ops}\nendstream`);
    kids.push(add(`<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 612 792] /Resources ${resources} /Contents ${content} 0 R >>`));
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R >>`;
  objects[tree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;
  return pdfFromObjects(objects, catalog);
}

/** Advance widths (in 1/1000 em) of the printable ASCII characters of a TrueType file, and its metrics. */
export function trueTypeMetrics(bytes) {
  const tables = {};
  for (let i = 0, n = bytes.readUInt16BE(4); i < n; i++) {
    const at = 12 + 16 * i;
    tables[bytes.toString("latin1", at, at + 4)] = bytes.readUInt32BE(at + 8);
  }
  const head = tables.head;
  const hhea = tables.hhea;
  const unitsPerEm = bytes.readUInt16BE(head + 18);
  const em = (v) => Math.round((v * 1000) / unitsPerEm);
  const bbox = [36, 38, 40, 42].map((o) => em(bytes.readInt16BE(head + o)));
  const metrics = bytes.readUInt16BE(hhea + 34);
  const advance = (glyph) => bytes.readUInt16BE(tables.hmtx + 4 * Math.min(glyph, metrics - 1));
  // The Unicode BMP subtable (platform 3, encoding 1, format 4).
  const cmap = tables.cmap;
  let sub = -1;
  for (let i = 0, n = bytes.readUInt16BE(cmap + 2); i < n; i++) {
    const at = cmap + 4 + 8 * i;
    if (bytes.readUInt16BE(at) === 3 && bytes.readUInt16BE(at + 2) === 1) sub = cmap + bytes.readUInt32BE(at + 4);
  }
  if (sub < 0 || bytes.readUInt16BE(sub) !== 4) throw new Error("no Unicode cmap of format 4");
  const segs = bytes.readUInt16BE(sub + 6) / 2;
  const ends = sub + 14;
  const starts = ends + 2 * segs + 2;
  const deltas = starts + 2 * segs;
  const ranges = deltas + 2 * segs;
  const glyphOf = (c) => {
    for (let s = 0; s < segs; s++) {
      if (c > bytes.readUInt16BE(ends + 2 * s)) continue;
      const start = bytes.readUInt16BE(starts + 2 * s);
      if (c < start) return 0;
      const delta = bytes.readInt16BE(deltas + 2 * s);
      const ro = bytes.readUInt16BE(ranges + 2 * s);
      if (ro === 0) return (c + delta) & 0xffff;
      const g = bytes.readUInt16BE(ranges + 2 * s + ro + 2 * (c - start));
      return g === 0 ? 0 : (g + delta) & 0xffff;
    }
    return 0;
  };
  const widths = [];
  for (let c = 32; c <= 126; c++) widths.push(em(advance(glyphOf(c))));
  return { widths, bbox, ascent: em(bytes.readInt16BE(hhea + 4)), descent: em(bytes.readInt16BE(hhea + 6)) };
}

// Kerning pairs as a font's table would give them, in 1/1000 em (positive
// numbers in a TJ array move the next glyph left).
const KERNING = { Te: 70, To: 80, Wa: 60, Yo: 90, av: 20, "r.": 40, "r,": 40, "y.": 50, "y,": 50, Pe: 20, ke: 10, ff: 15, ga: 10, "f.": 30, ov: 15, we: 10 };

/**
 * pages: [{ lines: [text, ...], layout = "kerned" | "justified" | "positioned" }].
 * `font`: undefined for Helvetica, or the path of a TrueType file to embed.
 * Each line is one `TJ`: "kerned" moves pairs of glyphs closer, "justified"
 * also widens every blank so the line fills `measure` points, "positioned"
 * writes no blanks at all and sets each word apart by a position instead.
 */
export function linePdf(pages, { font, size = 11, measure = 460 } = {}) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  const catalog = add("");
  const tree = add("");
  let widths;
  let fontObj;
  if (font) {
    const file = readFileSync(font);
    const m = trueTypeMetrics(file);
    widths = m.widths;
    const packed = deflateSync(file);
    const fontFile = add(Buffer.concat([Buffer.from(`<< /Length ${packed.length} /Length1 ${file.length} /Filter /FlateDecode >>\nstream\n`), packed, Buffer.from("\nendstream")]));
    const descriptor = add(
      `<< /Type /FontDescriptor /FontName /EmbeddedSans /Flags 32 /FontBBox [${m.bbox.join(" ")}] /ItalicAngle 0 /Ascent ${m.ascent} /Descent ${m.descent} /CapHeight ${m.ascent} /StemV 80 /FontFile2 ${fontFile} 0 R >>`,
    );
    fontObj = add(`<< /Type /Font /Subtype /TrueType /BaseFont /EmbeddedSans /FirstChar 32 /LastChar 126 /Widths [${widths.join(" ")}] /FontDescriptor ${descriptor} 0 R /Encoding /WinAnsiEncoding >>`);
  } else {
    // Helvetica's widths as every PDF reader knows them, for the printable ASCII range.
    widths = HELVETICA;
    fontObj = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  }
  const width = (c) => widths[c.charCodeAt(0) - 32] ?? 500;
  const kids = [];
  for (const { lines, layout = "kerned" } of pages) {
    const ops = ["BT", `/F1 ${size} Tf`, `${(size * 1.3).toFixed(1)} TL`, "72 720 Td"];
    lines.forEach((line, i) => {
      const parts = [];
      let run = "";
      const flush = () => {
        if (run) parts.push(`(${esc(run)})`);
        run = "";
      };
      const blanks = (line.match(/ /g) ?? []).length;
      let natural = 0;
      for (let k = 0; k < line.length; k++) natural += width(line[k]) - (KERNING[line.slice(k, k + 2)] ?? 0);
      const stretch = layout === "justified" && blanks ? Math.max(0, ((measure * 1000) / size - natural) / blanks) : 0;
      for (let k = 0; k < line.length; k++) {
        const c = line[k];
        if (c === " " && layout === "positioned") {
          flush();
          parts.push(String(-Math.round(width(" ") + 40)));
          continue;
        }
        run += c;
        const kern = (KERNING[line.slice(k, k + 2)] ?? 0) + (c === " " ? stretch : 0);
        if (kern) {
          flush();
          parts.push(String(c === " " ? -Math.round(kern) : Math.round(kern)));
        }
      }
      flush();
      ops.push(`${i ? "T* " : ""}[${parts.join(" ")}] TJ`);
    });
    ops.push("ET");
    const stream = ops.join("\n");
    const content = add(`<< /Length ${Buffer.byteLength(stream, "latin1")} >>\nstream\n${stream}\nendstream`);
    kids.push(add(`<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${fontObj} 0 R >> >> /Contents ${content} 0 R >>`));
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R >>`;
  objects[tree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;
  return pdfFromObjects(objects, catalog);
}

/**
 * pages: [{ size = 11, leading = 1.2 * size, tc = 0, tw = 0, tz = 100, lines }]:
 * each line one `Tj` in Helvetica (WinAnsi, so Å, É, ç and ² are single
 * bytes) under that character spacing (`Tc`), word spacing (`Tw`) and
 * horizontal scaling (`Tz`), set `leading` apart. A line may also be a list
 * of parts, each a text or `{ text, rise, scale }`: a part with a rise is a
 * mark raised by `Ts` (a share of the size) at a share of the size, shown
 * right after the part before it.
 */
export function spacedPdf(pages) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  const catalog = add("");
  const tree = add("");
  const fontObj = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const kids = [];
  for (const { size = 11, leading = 1.2 * size, tc = 0, tw = 0, tz = 100, lines } of pages) {
    const ops = ["BT", `/F1 ${size} Tf`, `${leading} TL`, `${tc} Tc`, `${tw} Tw`, `${tz} Tz`, "72 720 Td"];
    lines.forEach((line, i) => {
      const parts = (typeof line === "string" ? [line] : line).map((p) => (typeof p === "string" ? { text: p } : p));
      const shown = parts.map(({ text, rise = 0, scale = 1 }) =>
        rise ? `/F1 ${(scale * size).toFixed(2)} Tf ${(rise * size).toFixed(2)} Ts (${esc(text)}) Tj /F1 ${size} Tf 0 Ts` : `(${esc(text)}) Tj`,
      );
      ops.push(`${i ? "T* " : ""}${shown.join(" ")}`);
    });
    ops.push("ET");
    const stream = ops.join("\n");
    const content = add(`<< /Length ${Buffer.byteLength(stream, "latin1")} >>\nstream\n${stream}\nendstream`);
    kids.push(add(`<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${fontObj} 0 R >> >> /Contents ${content} 0 R >>`));
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R >>`;
  objects[tree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;
  return pdfFromObjects(objects, catalog);
}

// Helvetica, characters 32 to 126.
const HELVETICA = [
  278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584,
  584, 556, 1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278,
  278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500,
  500, 334, 260, 334, 584,
];
