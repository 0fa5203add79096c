import { annotation_covers, approved_texts, holds_text, unchecked_annotation_count, type AnnotationData } from "./annotationText";

const RECT = [100, 600, 300, 620];
// Annotation data as the PDF library gives it, with the fields read here.
// Both are drawn, with an appearance, unless `more` says otherwise.
const field = (fieldValue: unknown, more: Partial<AnnotationData> = {}): AnnotationData => ({ subtype: "Widget", fieldType: "Tx", fieldValue, rect: RECT, hasAppearance: true, ...more });
const note = (subtype: string, contents: string, more: Partial<AnnotationData> = {}): AnnotationData => ({
  subtype,
  contentsObj: { str: contents, dir: "ltr" },
  titleObj: { str: "Marta Oliveira", dir: "ltr" },
  rect: RECT,
  hasAppearance: true,
  ...more,
} as AnnotationData);

const approved = approved_texts(
  [
    { status: "approved", original_text: "Marta Oliveira", label: "[NAME]" },
    { status: "approved", original_text: " marta.oliveira@example.com ", label: "[EMAIL]" },
    { status: "approved", original_text: "José Núñez", label: "[NAME 2]" },
    { status: "approved", original_text: "12 High Street Springfield", label: "[ADDRESS]" },
    { status: "pending", original_text: "(555) 987-6543", label: "[PHONE]" },
    { status: "rejected", original_text: "Oak Lane", label: "[STREET]" },
  ],
  (f) => f.label,
);

describe("covered annotations", () => {
  it.each<[string, AnnotationData, string | null]>([
    ["a text field whose value is an approved name", field("Marta Oliveira"), "[NAME]"],
    ["a text field whose value holds an approved e-mail", field("Mail: marta.oliveira@example.com."), "[EMAIL]"],
    ["a value written decomposed, approved composed", field("Sr. Jose\u0301 Nu\u0301n\u0303ez"), "[NAME 2]"],
    ["a multi-line field holding an approved address over two lines", field("12 High Street\r\n  Springfield\n"), "[ADDRESS]"],
    ["a value in other case", field("MARTA OLIVEIRA"), null],
    ["a value holding only a pending finding's text", field("(555) 987-6543"), null],
    ["a value holding only a rejected finding's text", field("12 Oak Lane"), null],
    ["a multiple choice field, one of its values", field(["Lisbon", "Marta Oliveira"], { fieldType: "Ch" }), "[NAME]"],
    ["a list box whose options show an approved text", field([], { fieldType: "Ch", options: [{ exportValue: "a", displayValue: "Marta Oliveira" }] }), "[NAME]"],
    ["a check box whose state is named like an approved text", field("Marta Oliveira", { fieldType: "Btn" }), null],
    ["a sticky note's contents", note("Text", "call Marta Oliveira tomorrow"), "[NAME]"],
    ["a note whose author only is approved", note("Text", "call tomorrow"), null],
    ["a note without an appearance: the library draws nothing", note("Text", "call Marta Oliveira tomorrow", { hasAppearance: false }), null],
    ["a field without an appearance the library does not make", field("Marta Oliveira", { hasAppearance: false }), null],
    ["free text without an appearance, which the library sets itself", note("FreeText", "call Marta Oliveira", { hasAppearance: false }), "[NAME]"],
    ["free text with rich text", note("FreeText", "", { richText: { str: "write to marta.oliveira@example.com", html: {} } }), "[EMAIL]"],
    ["an appearance whose own text wraps an approved name", field("", { textContent: ["Dear Marta", "Oliveira,"] }), "[NAME]"],
    ["a pop-up that is never drawn", note("Popup", "call Marta Oliveira", { hasAppearance: false }), null],
    ["a pop-up with an appearance of its own", note("Popup", "call Marta Oliveira", { hasAppearance: true }), "[NAME]"],
    ["an annotation without a rectangle", field("Marta Oliveira", { rect: null }), null],
    ["an annotation whose rectangle is no numbers", field("Marta Oliveira", { rect: [0, 0, "a", 1] }), null],
    ["the first approved text in order labels a field with two", field("marta.oliveira@example.com / Marta Oliveira"), "[NAME]"],
    // Their drawn text is not read back: covered while anything is approved.
    ["a signed signature field", field(null, { fieldType: "Sig" }), "[NAME]"],
    ["a stamp whose contents are not what it shows", note("Stamp", "Received"), "[NAME]"],
    ["a signature field the library does not draw", field(null, { fieldType: "Sig", hasAppearance: false }), null],
    ["a square drawn without text", { subtype: "Square", rect: RECT, hasAppearance: true }, null],
  ])("%s", (_name, annotation, label) => {
    expect(annotation_covers([annotation], approved)).toEqual(label === null ? [] : [{ rect: RECT, label }]);
  });

  // Whole words where the approved text's edges are letters or digits of a script written with blanks.
  it.each<[string, string, boolean]>([
    ["Ana", "Banana split", false],
    ["Ana", "Ana, Banana", true],
    ["Ana", "Anabel", false],
    ["Ana", "(Ana)", true],
    ["Oliveira", "Marta Oliveira-Santos", true],
    ["0142", "+1 415 555 0142", true],
    ["0142", "555 01429", false],
    ["Zoë", "Zoë's form", true],
    ["Zoë", "Zoëlla", false],
    ["王小明", "请联系王小明先生", true],
    ["สมชาย", "คุณสมชายใจดี", true],
    ["-12-", "AB-12-CD", true],
    ["Ana", "\u{1d400}Ana", false],
    ["Ana", "\u{1f600}Ana\u{1f600}", true],
    ["Ana", "Ana\u{1d400}", false],
  ])("%s in %s: %s", (found, text, holds) => {
    expect(holds_text(text, found)).toBe(holds);
  });

  it("covers each annotation of a page that holds an approved text, in page order", () => {
    const a = field("Marta Oliveira", { rect: [1, 2, 3, 4] });
    const b = field("nothing to see");
    const c = note("FreeText", "marta.oliveira@example.com", { rect: [5, 6, 7, 8] });
    expect(annotation_covers([a, b, c], approved)).toEqual([
      { rect: [1, 2, 3, 4], label: "[NAME]" },
      { rect: [5, 6, 7, 8], label: "[EMAIL]" },
    ]);
    expect(annotation_covers([a, b, c], [])).toEqual([]);
  });

  it("compares each approved text once, composed and without outer blanks, labelled by its first finding", () => {
    const texts = approved_texts(
      [
        { status: "approved", original_text: "Jose\u0301", n: 1 },
        { status: "approved", original_text: "José ", n: 2 },
        { status: "approved", original_text: "  ", n: 3 },
        { status: "pending", original_text: "Ann", n: 4 },
      ],
      (f) => `#${f.n}`,
    );
    expect(texts).toEqual([{ text: "José", label: "#1" }]);
  });
});

describe("annotations whose text is not checked", () => {
  it.each<[string, AnnotationData[], number]>([
    ["filled text fields and a note", [field("Marta"), field("+1 415 555 0142"), note("Text", "call me")], 3],
    ["an empty field, a blank one, a check box", [field(""), field("  "), field("Yes", { fieldType: "Btn" })], 0],
    ["a note and its pop-up count once", [note("Text", "call me"), note("Popup", "call me")], 1],
    ["a note and a field that are not drawn", [note("Text", "call me", { hasAppearance: false }), field("Marta", { hasAppearance: false })], 0],
    ["a link without text, free text with rich text only", [{ subtype: "Link", rect: RECT }, note("FreeText", "", { richText: { str: "hi" }, hasAppearance: false })], 1],
    ["a list box with options only", [field(undefined, { fieldType: "Ch", options: [{ exportValue: "x", displayValue: "X" }] })], 1],
    ["a drawn signature field and stamp, an undrawn one, a square", [field(null, { fieldType: "Sig" }), note("Stamp", ""), field(null, { fieldType: "Sig", hasAppearance: false }), { subtype: "Square", rect: RECT, hasAppearance: true }], 2],
  ])("%s", (_name, annotations, count) => {
    expect(unchecked_annotation_count(annotations)).toBe(count);
  });
});
