// The text of a PDF page's annotations (form fields, notes, free text and
// the like), read from the PDF library's annotation data. None of it is in
// the page's text, so no finding is ever placed in it: the flattened page
// covers every drawn annotation whose text holds the text of an approved
// finding of the document (of any page, matched by text), and the review
// says how many drawn annotations with text a page has. An annotation the
// library draws nothing for (a note without an appearance, a pop-up) shows
// no text in the page's pixels, and covering its rectangle would hide the
// page's own text beneath it. Texts are compared as the DOCX export
// compares them: in the composed normal form, case as it stands, and an
// approved text that begins or ends with a letter or digit of a script
// written with blanks only as a whole word ("Ana" is not in "Banana");
// white space runs read as one blank. A signature field or a stamp draws
// text the library does not read (the signer's name, a received-by line):
// it counts as unchecked and is covered whenever the document has an
// approved text, as it may show one.

/** The fields of the library's annotation data read here; any may be missing. */
export interface AnnotationData {
  subtype?: unknown;
  /** [x1, y1, x2, y2] in the page's user space. */
  rect?: unknown;
  fieldType?: unknown;
  fieldValue?: unknown;
  /** A choice field's options: { exportValue, displayValue }. */
  options?: unknown;
  contentsObj?: unknown;
  richText?: unknown;
  /** The lines of the appearance's own text, where the library read them. */
  textContent?: unknown;
  hasAppearance?: unknown;
}

/** An approved text as it is compared, and the label its cover carries in the label style. */
export interface ApprovedText {
  text: string;
  label: string;
}

/** A covered annotation: its rectangle in user space and its label. */
export interface AnnotationCover {
  rect: [number, number, number, number];
  label: string;
}

/** Text as it is compared: composed form, each run of white space one blank, none at the ends. */
export function comparable_text(text: string): string {
  return text.normalize("NFC").replace(/\s+/gu, " ").trim();
}

// Scripts written without blanks between words: their letters never bar a match.
const UNSPACED = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Bopomofo}\p{Script=Thai}\p{Script=Lao}\p{Script=Khmer}\p{Script=Myanmar}\p{Script=Tibetan}\p{Script=Yi}]/u;
const WORD = /[\p{L}\p{Nd}\p{M}]/u;
const MARK = /\p{M}/u;

/** A letter, digit or combining mark of a script written with blanks between words. */
const spaced_word_char = (c: string | undefined) => c !== undefined && WORD.test(c) && !UNSPACED.test(c);

/** Whether `text` holds `found` at `at` as a whole word where its own edge characters ask for one. */
function at_word_edges(text: string, at: number, found: string): boolean {
  // Whole characters on either side, also outside the basic plane.
  const before = [...text.slice(Math.max(0, at - 2), at)].pop();
  const after = [...text.slice(at + found.length, at + found.length + 2)][0];
  const chars = [...found];
  const first = chars[0];
  const last = chars[chars.length - 1];
  if (before !== undefined && (spaced_word_char(first) || MARK.test(first)) && spaced_word_char(before)) return false;
  if (after !== undefined && spaced_word_char(last) && spaced_word_char(after)) return false;
  return true;
}

/** Whether `text` holds `found` at some place, as a whole word where it must be one (both compared forms). */
export function holds_text(text: string, found: string): boolean {
  for (let at = text.indexOf(found); at >= 0; at = text.indexOf(found, at + 1)) if (at_word_edges(text, at, found)) return true;
  return false;
}

const str_of = (v: unknown): unknown => (v && typeof v === "object" ? (v as { str?: unknown }).str : undefined);

/**
 * The texts an annotation holds: a field's value or values and the options
 * of a choice field (a button's value is a state name, not shown as text),
 * the contents, the plain text of the rich text, and the text the library
 * read from the appearance. The author of a note is left out: it is drawn
 * nowhere on the page.
 */
export function annotation_texts(a: AnnotationData): string[] {
  const out: string[] = [];
  const add = (v: unknown) => {
    if (typeof v === "string" && v.trim() !== "") out.push(v);
  };
  if (a.fieldType !== "Btn") {
    if (Array.isArray(a.fieldValue)) a.fieldValue.forEach(add);
    else add(a.fieldValue);
    if (Array.isArray(a.options)) {
      for (const o of a.options as { displayValue?: unknown; exportValue?: unknown }[]) {
        add(o?.displayValue);
        add(o?.exportValue);
      }
    }
  }
  add(str_of(a.contentsObj));
  add(str_of(a.richText));
  // Lines of the appearance read as one text, so that a name wrapped over two lines is found.
  if (Array.isArray(a.textContent)) add(a.textContent.filter((l) => typeof l === "string").join("\n"));
  return out;
}

/**
 * Whether the library draws the annotation into the page's pixels: one with
 * an appearance (for a field, also the one the library makes from its value
 * where the form asks for new appearances), and free text, which the library
 * sets itself where it has no appearance.
 */
export function is_drawn(a: AnnotationData): boolean {
  return a.hasAppearance === true || a.subtype === "FreeText";
}

/**
 * Whether the annotation is drawn with text the library does not read back:
 * a signature field's appearance or a stamp's (its contents, where it has
 * any, need not be what it shows).
 */
export function draws_unread_text(a: AnnotationData): boolean {
  return is_drawn(a) && (a.subtype === "Stamp" || (a.subtype === "Widget" && a.fieldType === "Sig")) && !Array.isArray(a.textContent);
}

/** The drawn annotations of a page whose text is not checked: those holding any text; a pop-up's text is its parent's. */
export function unchecked_annotation_count(annotations: readonly AnnotationData[]): number {
  return annotations.filter((a) => a.subtype !== "Popup" && is_drawn(a) && (annotation_texts(a).length > 0 || draws_unread_text(a))).length;
}

/**
 * The approved findings' texts as they are compared, each once, labelled by
 * the first finding (in the given order) that has it.
 */
export function approved_texts<F extends { status: string; original_text: string }>(findings: readonly F[], label: (f: F) => string): ApprovedText[] {
  const seen = new Set<string>();
  const out: ApprovedText[] = [];
  for (const f of findings) {
    if (f.status !== "approved") continue;
    const text = comparable_text(f.original_text);
    if (text === "" || seen.has(text)) continue;
    seen.add(text);
    out.push({ text, label: label(f) });
  }
  return out;
}

const user_rect = (r: unknown): AnnotationCover["rect"] | null =>
  Array.isArray(r) && r.length === 4 && r.every((v) => typeof v === "number" && Number.isFinite(v)) ? [r[0], r[1], r[2], r[3]] : null;

/**
 * The annotations to cover: every drawn one with a rectangle whose text
 * holds an approved text, labelled by the first approved text (in
 * `approved`'s order) it holds; and every one that draws text not read
 * back, labelled by the first approved text.
 */
export function annotation_covers(annotations: readonly AnnotationData[], approved: readonly ApprovedText[]): AnnotationCover[] {
  const covers: AnnotationCover[] = [];
  if (approved.length === 0) return covers;
  for (const a of annotations) {
    if (!is_drawn(a)) continue;
    const rect = user_rect(a.rect);
    if (!rect) continue;
    const texts = annotation_texts(a).map(comparable_text);
    const hit = approved.find(({ text }) => texts.some((t) => holds_text(t, text))) ?? (draws_unread_text(a) ? approved[0] : undefined);
    if (hit) covers.push({ rect, label: hit.label });
  }
  return covers;
}
