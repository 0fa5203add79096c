// Filled forms and notes for the export suites. `formPdf` writes pages of
// Helvetica lines with annotations on them: text fields (with an appearance
// that draws their value, or another text, or none: the form may ask the
// reader to make new appearances), sticky notes (an icon drawn, or nothing)
// and free text (its contents drawn). `officeForm` is a form converted by the
// office suite (fixtures/office-form.fodt, its fields exported with their
// values). Each fixture says which of its annotations the export must cover,
// which must stay readable, and which the page does not draw at all.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { pdfFromObjects } from "./fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const esc = (s) => s.replace(/[\\()]/g, (c) => `\\${c}`);

/**
 * pages: [{ lines: [text, ...], annots: [...] }], each annotation one of
 *   { field: name, value, rect, shown = value }   a text field; `shown` is the
 *        text its appearance draws, null for no appearance at all
 *   { note: "Text", contents, rect, icon = true } a sticky note, its icon drawn or not
 *   { note: "FreeText", contents, rect }           free text, its contents drawn
 *   { note: "Stamp", contents, shown, rect }       a stamp drawing `shown`, not its contents
 *   { signature: name, shown, rect }               a signed signature field drawing `shown`
 * `needAppearances` asks the reader to draw the fields from their values.
 */
export function formPdf(pages, { needAppearances = false } = {}) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  const catalog = add("");
  const tree = add("");
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const form = (w, h, ops) => add(`<< /Type /XObject /Subtype /Form /BBox [0 0 ${w} ${h}] /Resources << /Font << /Helv ${font} 0 R >> >> /Length ${ops.length} >>\nstream\n${ops}\nendstream`);
  const fields = [];
  const kids = [];
  for (const { lines, annots = [] } of pages) {
    const ops = ["BT", "/F1 12 Tf", "14 TL", "72 720 Td", ...lines.map((l, i) => `${i ? "T* " : ""}(${esc(l)}) Tj`), "ET"].join("\n");
    const content = add(`<< /Length ${ops.length} >>\nstream\n${ops}\nendstream`);
    const page = add("");
    const refs = annots.map((a) => {
      const [x1, y1, x2, y2] = a.rect;
      const w = x2 - x1;
      const h = y2 - y1;
      const rect = `/Rect [${a.rect.join(" ")}]`;
      if (a.field) {
        const shown = a.shown === undefined ? a.value : a.shown;
        const ap = shown === null ? "" : ` /AP << /N ${form(w, h, `1 g 0 0 ${w} ${h} re f 0 G 1 w 0.5 0.5 ${w - 1} ${h - 1} re S /Tx BMC q BT /Helv 11 Tf 0 g 3 ${(h - 8) / 2} Td (${esc(shown)}) Tj ET Q EMC`)} 0 R >>`;
        const ref = add(`<< /Type /Annot /Subtype /Widget /FT /Tx /T (${esc(a.field)}) /V (${esc(a.value)}) /DA (/Helv 11 Tf 0 g) /F 4 ${rect} /P ${page} 0 R /MK << /BG [1] /BC [0] >>${ap} >>`);
        fields.push(ref);
        return ref;
      }
      if (a.signature) {
        const ap = form(w, h, `BT /Helv 9 Tf 0 g 4 ${h - 12} Td (${esc(a.shown)}) Tj ET`);
        const ref = add(`<< /Type /Annot /Subtype /Widget /FT /Sig /T (${esc(a.signature)}) /F 4 ${rect} /P ${page} 0 R /AP << /N ${ap} 0 R >> >>`);
        fields.push(ref);
        return ref;
      }
      if (a.note === "Stamp") {
        const ap = form(w, h, `0.8 0 0 RG 2 w 1 1 ${w - 2} ${h - 2} re S BT /Helv 11 Tf 0.8 0 0 rg 6 ${(h - 8) / 2} Td (${esc(a.shown)}) Tj ET`);
        return add(`<< /Type /Annot /Subtype /Stamp /Name /Approved /T (Clerk) /Contents (${esc(a.contents)}) /F 4 ${rect} /AP << /N ${ap} 0 R >> >>`);
      }
      if (a.note === "Text") {
        const icon = a.icon === false ? "" : ` /AP << /N ${form(w, h, `1 0.85 0.2 rg 0 0 ${w} ${h} re f 0 G 1 w 0.5 0.5 ${w - 1} ${h - 1} re S 3 5 m ${w - 3} 5 l S 3 10 m ${w - 3} 10 l S 3 15 m ${w - 3} 15 l S`)} 0 R >>`;
        return add(`<< /Type /Annot /Subtype /Text /Name /Comment /T (Clerk) /Contents (${esc(a.contents)}) /F 4 ${rect}${icon} >>`);
      }
      const ap = form(w, h, `1 1 0.85 rg 0 0 ${w} ${h} re f 0 0 0.6 rg BT /Helv 11 Tf 4 ${h - 15} Td (${esc(a.contents)}) Tj ET`);
      return add(`<< /Type /Annot /Subtype /FreeText /T (Clerk) /Contents (${esc(a.contents)}) /DA (/Helv 11 Tf 0 0 0.6 rg) /F 4 ${rect} /AP << /N ${ap} 0 R >> >>`);
    });
    objects[page - 1] =
      `<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R` +
      `${refs.length ? ` /Annots [${refs.map((r) => `${r} 0 R`).join(" ")}]` : ""} >>`;
    kids.push(page);
  }
  const acroForm = fields.length
    ? ` /AcroForm << /Fields [${fields.map((f) => `${f} 0 R`).join(" ")}] /NeedAppearances ${needAppearances} /DR << /Font << /Helv ${font} 0 R >> >> /DA (/Helv 0 Tf 0 g) >>`
    : "";
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R${acroForm} >>`;
  objects[tree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;
  return pdfFromObjects(objects, catalog);
}

// The applicant's name, e-mail and telephone are found on the last page only.
const SIGNED = {
  lines: ["Signed by Marta Oliveira on the last page of the form.", "Contact: marta.oliveira@example.com or +1 415 555 0142.", "The office keeps the form for one year."],
};
const FIRST_LINES = ["Application form of the records office", "Please keep this form with the records of the year.", "The applicant filled in the fields below."];

/**
 * The forms as files, each with: `bytes`, `readable` (per page index, page
 * lines that must stay readable), `expect(annotation)` "covered", "kept" or
 * null (not drawn) for an annotation read back from the source by qpdf
 * ({ page, index, subtype, name }), and `notices` (per page index, the
 * count the review shows).
 */
export function formFixtures() {
  // Widgets with their own appearances; one draws an old text that is not its value.
  const drawn = formPdf([
    {
      lines: FIRST_LINES,
      annots: [
        { field: "Name", value: "Marta Oliveira", rect: [150, 600, 400, 620] },
        { field: "Email", value: "marta.oliveira@example.com", rect: [150, 570, 400, 590] },
        { field: "City", value: "Lisbon", rect: [150, 540, 400, 560] },
        { field: "Remark", value: "Lisbon office", shown: "Marta Oliveira", rect: [150, 510, 400, 530] },
        { note: "Text", contents: "Call Marta Oliveira on +1 415 555 0142 about the form.", rect: [450, 600, 470, 620] },
        { note: "FreeText", contents: "Reviewed with marta.oliveira@example.com", rect: [150, 450, 450, 480] },
        { note: "FreeText", contents: "Reviewed by the office on Monday", rect: [150, 400, 450, 430] },
        // Over the first line, drawn nowhere: the line stays readable.
        { note: "Text", contents: "Marta Oliveira", rect: [72, 716, 92, 736], icon: false },
        // Their drawn text is not read back, so they are covered.
        { signature: "Applicant", shown: "Digitally signed by Marta Oliveira", rect: [150, 340, 400, 370] },
        { note: "Stamp", contents: "Received", shown: "RECEIVED - Marta Oliveira", rect: [150, 290, 400, 320] },
      ],
    },
    SIGNED,
  ]);
  const drawnCover = ["covered", "covered", "kept", "covered", "covered", "covered", "kept", null, "covered", "covered"];
  // Fields the reader draws from their values, one of them without any appearance.
  const made = formPdf(
    [
      {
        lines: FIRST_LINES,
        annots: [
          { field: "Phone", value: "+1 415 555 0142", shown: null, rect: [150, 600, 400, 620] },
          { field: "City", value: "Lisbon", shown: null, rect: [150, 570, 400, 590] },
          { field: "Name", value: "Marta Oliveira", shown: "Someone Else", rect: [150, 540, 400, 560] },
        ],
      },
      SIGNED,
    ],
    { needAppearances: true },
  );
  const madeCover = ["covered", "kept", "covered"];
  const office = readFileSync(join(here, "fixtures", "office-form.pdf"));
  const officeCover = { FullName: "covered", Email: "covered", Phone: "covered", City: "kept" };
  return {
    "form-appearances": {
      bytes: drawn,
      readable: { 0: FIRST_LINES, 1: [SIGNED.lines[2]] },
      expect: (a) => (a.page === 0 ? drawnCover[a.index] : undefined),
      notices: { 0: 9 },
    },
    "form-need-appearances": {
      bytes: made,
      readable: { 0: FIRST_LINES, 1: [SIGNED.lines[2]] },
      expect: (a) => (a.page === 0 ? madeCover[a.index] : undefined),
      notices: { 0: 3 },
    },
    // The office suite's note has no appearance: it is drawn nowhere.
    "office-form": {
      bytes: office,
      readable: { 0: ["Application form, filled in by the applicant on the second page of this file.", "The office keeps this form for the records of the year."] },
      expect: (a) => (a.subtype === "/Widget" ? officeCover[a.name] : null),
      notices: { 0: 4 },
    },
  };
}
