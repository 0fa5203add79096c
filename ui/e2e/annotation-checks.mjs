// Checks of a flattened export against the annotations of its source, read
// back with qpdf and pdftoppm: the rectangle of every annotation that must be
// covered is dark all over, one that must stay is drawn and readable, one the
// page does not draw is not covered; and the export holds no annotation, no
// form and no reference to one.
import { execFileSync } from "node:child_process";
import { areaStats, renderPage } from "./export-checks.mjs";

const qpdfJson = (path) => JSON.parse(execFileSync("qpdf", ["--json", path], { encoding: "utf8", maxBuffer: 256 << 20 }));

// qpdf's JSON strings: "u:" text, "b:" hex bytes, "/" names.
const text = (v) => {
  if (typeof v !== "string") return undefined;
  if (v.startsWith("u:")) return v.slice(2);
  if (v.startsWith("b:")) return Buffer.from(v.slice(2), "hex").toString("latin1");
  return v;
};

/** The annotations of every page of a PDF, in page and /Annots order: { page, index, subtype, name, rect (null without one), pageTop, hasAppearance }. */
export function sourceAnnotations(path) {
  const json = qpdfJson(path);
  const objects = json.qpdf[1];
  const value = (v) => (typeof v === "string" && / 0 R$/.test(v) ? objects[`obj:${v}`]?.value : v);
  const out = [];
  json.pages.forEach(({ object }, page) => {
    const dict = value(object);
    const top = value(dict["/MediaBox"])?.[3];
    (value(dict["/Annots"]) ?? []).forEach((ref, index) => {
      const a = value(ref);
      out.push({ page, index, subtype: a["/Subtype"], name: text(a["/T"]), rect: value(a["/Rect"])?.map(Number) ?? null, pageTop: Number(top), hasAppearance: "/AP" in a });
    });
  });
  return out;
}

/** The pixels of a rectangle of user space on a rendered page, kept `inset` pixels from its edges. */
function rectPixels([x1, y1, x2, y2], pageTop, image, inset = 2) {
  const s = image.scale;
  const out = [];
  for (let py = Math.ceil((pageTop - y2) * s) + inset; py < Math.floor((pageTop - y1) * s) - inset; py++)
    for (let px = Math.ceil(x1 * s) + inset; px < Math.floor(x2 * s) - inset; px++) if (px >= 0 && py >= 0 && px < image.width && py < image.height) out.push([px, py]);
  return out;
}

/**
 * `expect(annotation)` says what the export must show of each source
 * annotation: "covered" (dark all over), "kept" (drawn: dark text on a light
 * ground), null (drawn nowhere, so not covered either: a note without an
 * appearance is checked over the 22-point icon square readers give it at its
 * top left corner), undefined (not checked). Returns the problems found.
 */
export function checkAnnotationCovers(exportPath, sourcePath, expect) {
  const problems = [];
  const images = new Map();
  const image = (page) => images.get(page) ?? images.set(page, renderPage(exportPath, page + 1)).get(page);
  for (const a of sourceAnnotations(sourcePath)) {
    const want = expect(a);
    if (want === undefined) continue;
    const what = `page ${a.page + 1} ${a.subtype} ${a.name ?? a.index}`;
    if (!a.rect) {
      if (want !== null) problems.push(`${what}: no rectangle`);
      continue;
    }
    let rect = a.rect;
    if (want === null && a.subtype === "/Text" && !a.hasAppearance) rect = [rect[0], rect[3] - 22, rect[0] + 22, rect[3]];
    const stats = areaStats(image(a.page), rectPixels(rect, a.pageTop, image(a.page)));
    if (stats.count === 0) problems.push(`${what}: no pixels to check`);
    else if (want === "covered" && stats.max > 80) problems.push(`${what}: not covered (lightest ${stats.max.toFixed(0)})`);
    else if (want === "kept" && (stats.lightShare < 0.4 || stats.min > 120))
      problems.push(`${what}: should be drawn and readable (light ${stats.lightShare.toFixed(2)}, darkest ${stats.min.toFixed(0)})`);
    else if (want === null && stats.lightShare < 0.3) problems.push(`${what}: drawn nowhere, yet covered (light ${stats.lightShare.toFixed(2)})`);
  }
  return problems;
}

/** The export holds no annotation, no form, and no key that would bring one. */
export function checkNoAnnotations(exportPath) {
  const problems = [];
  for (const [id, { value }] of Object.entries(qpdfJson(exportPath).qpdf[1])) {
    if (!value || typeof value !== "object" || Array.isArray(value)) continue;
    for (const key of ["/Annots", "/AcroForm", "/AA", "/OpenAction", "/Names"]) if (key in value) problems.push(`${id} has ${key}`);
    if (value["/Type"] === "/Annot" || value["/Subtype"] === "/Widget") problems.push(`${id} is an annotation`);
  }
  return problems;
}
