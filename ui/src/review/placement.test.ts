import { docx_page_layout, utf8_length, type PageLayout, type TextSpan } from "./layout";
import { KEPT_PAGE_INDICES, match_redactions_to_spans, place_page_redactions, selection_offsets, type PlaceableRedaction } from "./placement";

// A PDF-like layout from text items; "\n" after an item marks the end of its line.
function page(items: string[]): PageLayout {
  const textSpans: TextSpan[] = [];
  const spanStarts: number[] = [];
  let text = "";
  items.forEach((raw, i) => {
    const eol = raw.endsWith("\n");
    const str = eol ? raw.slice(0, -1) : raw;
    spanStarts.push(text.length);
    textSpans.push({ text: str, x: i * 10, y: 0, width: 10, height: 10, pdfX: i, pdfY: 0, pdfWidth: 1, pdfHeight: 1 });
    text += str + (eol ? "\n" : "");
  });
  return { pageNum: 1, textSpans, width: 100, height: 100, scale: 1.5, text, spanStarts };
}

// A finding at the n-th occurrence of its text, with the UTF-8 offsets the core gives.
function at(layout: PageLayout, original_text: string, n = 0, status = "pending"): PlaceableRedaction {
  let p = -1;
  for (let k = 0; k <= n; k++) p = layout.text.indexOf(original_text, p + 1);
  if (p < 0) throw new Error(`no occurrence ${n} of ${original_text}`);
  const start_offset = utf8_length(layout.text.slice(0, p));
  return { page: 0, start_offset, end_offset: start_offset + utf8_length(original_text), original_text, status };
}
const loose = (original_text: string, start_offset: number, end_offset: number, status = "pending"): PlaceableRedaction => ({
  page: 0,
  start_offset,
  end_offset,
  original_text,
  status,
});

describe("placement of findings", () => {
  const mails = page(["Write to ", "ann@x.org", " or\n", "ask ", "ann@x.org", "."]);
  const emoji = page(["😀 Hi ", "Zoë Kühn\n", "then ", "Zoë Kühn"]);
  const split = page(["Call Jo", "hn Doe\n", "now"]);
  const lines = page(["Dear Ann\n", "Lee wrote"]);

  it.each([
    { name: "an e-mail twice: each at its own item", layout: mails, r: [at(mails, "ann@x.org", 0), at(mails, "ann@x.org", 1)], spans: [[1], [4]], by: ["offsets", "offsets"] },
    { name: "after an emoji and accents: bytes mapped to UTF-16", layout: emoji, r: [at(emoji, "Zoë Kühn", 1), at(emoji, "Zoë Kühn", 0)], spans: [[3], [1]], by: ["offsets", "offsets"] },
    { name: "across two items", layout: split, r: [at(split, "John Doe")], spans: [[0, 1]], by: ["offsets"] },
    { name: "a text across a line break: the break belongs to no span", layout: lines, r: [at(lines, "Ann\nLee")], spans: [[0, 1]], by: ["offsets"] },
    { name: "offsets on other text: first occurrence", layout: mails, r: [loose("ann@x.org", 0, 9)], spans: [[1]], by: ["first_occurrence"] },
    { name: "offsets inside a character: first occurrence", layout: emoji, r: [loose("Zoë Kühn", 1, 11)], spans: [[1]], by: ["first_occurrence"] },
    { name: "a manual finding without a place", layout: mails, r: [loose("ask", -1, 0)], spans: [[3]], by: ["first_occurrence"] },
    { name: "offsets beyond the page", layout: mails, r: [loose("ask", 900, 903)], spans: [[3]], by: ["first_occurrence"] },
    { name: "not on the page, nor in another case", layout: mails, r: [loose("ANN@X.ORG", -1, 0), loose("Bob", 3, 6)], spans: [[], []], by: ["none", "none"] },
    { name: "empty text", layout: mails, r: [loose("", 0, 0)], spans: [[]], by: ["first_occurrence"] },
  ])("$name", ({ layout, r, spans, by }) => {
    const got = match_redactions_to_spans(layout, r);
    expect(got.map((m) => m.spanIndices)).toEqual(spans);
    // The covered characters are the finding's text, less the line breaks between spans.
    got.forEach((m) => {
      if (m.placedBy !== "none") expect(m.pieces.map((x) => layout.textSpans[x.span].text.slice(x.from, x.to)).join("")).toBe(m.redaction.original_text.replace(/\n/g, ""));
    });
    expect(got.map((m) => m.placedBy)).toEqual(by);
    got.forEach((m, i) => {
      expect(m.redaction).toBe(r[i]);
      expect(m.rects).toEqual(m.spanIndices.map((s) => layout.textSpans[s]));
    });
  });

  it("skips rejected findings and keeps the others in input order", () => {
    const r = [at(mails, "ann@x.org", 1, "approved"), at(mails, "ann@x.org", 0, "rejected"), at(mails, "ask", 0, "whatever")];
    expect(match_redactions_to_spans(mails, r).map((m) => [m.redaction.status, m.spanIndices])).toEqual([
      ["approved", [4]],
      ["whatever", [3]],
    ]);
  });

  it("takes a page's findings only, narrowed by the caller", () => {
    const r = [at(mails, "ann@x.org", 0, "approved"), { ...at(mails, "ann@x.org", 1, "approved"), page: 1 }, at(mails, "ask", 0)];
    const approved = place_page_redactions(mails, 0, r, (x) => x.status === "approved");
    expect(approved.map((m) => m.spanIndices)).toEqual([[1]]);
  });

  it("places findings of a DOCX page by offsets into the text with its line breaks", () => {
    const docx = docx_page_layout(0, "Ann Lee\n\nMeet Ann Lee\n");
    const got = match_redactions_to_spans(docx, [at(docx, "Ann Lee", 1), at(docx, "Ann Lee\n\nMeet")]);
    expect(got.map((m) => m.spanIndices)).toEqual([[1], [0, 1]]);
    expect(got.map((m) => m.pieces)).toEqual([
      [{ span: 1, from: 5, to: 12 }],
      [
        { span: 0, from: 0, to: 7 },
        { span: 1, from: 0, to: 4 },
      ],
    ]);
  });
});

describe("the maps of a long document", () => {
  it("let go of the pages placed before the last ones place those pages alike again", () => {
    const pages = Array.from({ length: 3 * KEPT_PAGE_INDICES }, (_, k) => page([`Zoë ${k} wrote to `, `ann${k}@x.org`, ` and ann${k}@x.org\n`]));
    const place = (k: number) => {
      const layout = pages[k];
      return match_redactions_to_spans(layout, [at(layout, `ann${k}@x.org`, 1), loose(`ann${k}@x.org`, -1, 0)]).map((m) => [m.placedBy, m.spanIndices, m.pieces]);
    };
    const first = pages.map((_, k) => place(k));
    expect(first[5]).toEqual([
      ["offsets", [2], [{ span: 2, from: 5, to: 15 }]],
      ["first_occurrence", [1], [{ span: 1, from: 0, to: 10 }]],
    ]);
    pages.forEach((_, k) => expect(place(k)).toEqual(first[k]));
  });
});

describe("the place of a selection", () => {
  const mails = page(["Write to ", "ann@x.org", " or\n", "ask ", "ann@x.org", "."]);
  const emoji = page(["😀 Hi ", "Zoë Kühn\n", "then ", "Zoë Kühn"]);
  const docx = docx_page_layout(0, "é Ann\n\nMeet Ann\n");

  it.each([
    { name: "second occurrence of an e-mail", layout: mails, at: { span: 4, offset: 0 }, sel: "ann@x.org", want: at(mails, "ann@x.org", 1) },
    { name: "a word inside an item after an emoji", layout: emoji, at: { span: 3, offset: 4 }, sel: "Kühn", want: at(emoji, "Kühn", 1) },
    { name: "leading blanks trimmed off", layout: mails, at: { span: 2, offset: 0 }, sel: "or", want: at(mails, "or", 1) },
    { name: "across a line break the selection shows as a blank", layout: mails, at: { span: 2, offset: 1 }, sel: "or ask", want: at(mails, "or\nask", 0) },
    { name: "across items with no blank in the selection", layout: mails, at: { span: 2, offset: 1 }, sel: "orask", want: at(mails, "or\nask", 0) },
    { name: "DOCX second line, offsets in the text with line breaks", layout: docx, at: { span: 1, offset: 5 }, sel: "Ann", want: at(docx, "Ann", 1) },
  ])("$name", ({ layout, at: point, sel, want }) => {
    const got = selection_offsets(layout, point, sel);
    expect(got).toEqual({ startOffset: want.start_offset, endOffset: want.end_offset, text: want.original_text });
  });

  it.each([
    { name: "no start", at: null, sel: "ann" },
    { name: "a span that is not there", at: { span: 9, offset: 0 }, sel: "ann" },
    { name: "text that is not at the start", at: { span: 0, offset: 0 }, sel: "ann@x.org" },
    { name: "empty text", at: { span: 0, offset: 0 }, sel: "" },
  ])("cannot place: $name", ({ at: point, sel }) => {
    expect(selection_offsets(mails, point, sel)).toBeNull();
  });
});
