// Small PDFs for the end-to-end suites: one page per entry, each line of a
// text drawn in Helvetica, with a correct cross-reference table. An entry
// `{ image: true }` is a page as a scanner writes it: a grey picture over the
// whole page and no text at all.
import { deflateSync } from "node:zlib";
import { pdfFromObjects } from "./fixtures.mjs";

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
  const esc = (s) => s.replace(/[\\()]/g, (c) => `\\${c}`);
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
