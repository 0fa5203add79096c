// Documents that write a whole line as one text item, as word processors
// do: a letter converted by the office suite (kept in fixtures/, made by
// fixtures/make-office.sh, two embedded TrueType fonts, a justified
// paragraph, three pages), and letters from our own writer: kerned lines in
// Helvetica, and kerned, justified and word-positioned lines in an embedded
// TrueType font from the system's DejaVu files. Then letter-spaced text: a
// letterhead from the office suite with spaced characters (its capitals and
// its addressee so far apart that the PDF library writes a blank between
// each two letters, its contact lines tracked a little, a footnote mark
// after a name), and our lines under character spacing, word spacing and
// horizontal scaling; and lines set close: 11 pt at 12.6 pt and 7 pt notes
// set solid, with accented capitals, descenders and a raised mark. Findings
// the scan cannot see (names, letters set apart) are added by selection
// (`SELECTED`).
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { linePdf, spacedPdf } from "./pdfdoc.mjs";

const here = dirname(fileURLToPath(import.meta.url));

export const OFFICE_LETTER = join(here, "fixtures", "office-letter.pdf");
export const OFFICE_LETTERHEAD = join(here, "fixtures", "office-letterhead.pdf");

const DEJAVU = ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"];

const LINES = [
  "Dear customer, we have your letter of the third of March about your account.",
  "Please write to peggy.quigley@example.org or call +1 415 555 0199 before Friday.",
  "To reach our clerk, Yolanda, write to lucia.fernandez@example.com any weekday.",
  "Payments reach the IBAN DE89 3704 0044 0532 0130 00 within two working days.",
  "With kind regards from the whole team of the office in the old town.",
];

const SPACED = ["Dear Magdalena Oberhausen-Richtenberger and family, thank you for your letter.", ...LINES.slice(1, 4)];

// Lines set close: the approved ones between lines with descenders above and capitals below.
const ABOVE = "Typography of a quiet gypsy jig, played gaily by a young fiddler.";
const BELOW = "THE BOARD HELD ITS MEETING IN THE OLD TOWN HALL ON FRIDAY.";
const CLOSE = [
  ABOVE,
  "Please write to peggy.quigley@example.org or call +1 415 555 0199 today.",
  BELOW,
  ABOVE,
  "Signed for \u00c5sa Fran\u00e7ois-\u00c9gly by the clerk, Yolanda, on Monday.",
  BELOW,
  ABOVE,
  ["Sent for Helena Brandt", { text: "\u00b2", rise: 0.33, scale: 0.58 }, " by the office in the old town."],
  BELOW,
  ABOVE,
  "Payments reach the IBAN DE89 3704 0044 0532 0130 00 within two days.",
  BELOW,
];

/**
 * Findings added by selection, by document: the page index, the text as the
 * page shows it and, where the page shows its letters set apart, the words
 * an independent reader sees there.
 */
export const SELECTED = {
  "office-letterhead.pdf": [
    { page: 0, text: "H e n r i k J o r g e n s e n", words: "Henrik Jorgensen" },
  ],
  "spaced-helvetica.pdf": [
    { page: 0, text: "Magdalena Oberhausen-Richtenberger" },
    { page: 1, text: "Magdalena Oberhausen-Richtenberger" },
    { page: 2, text: "p e g g y . q u i g l e y @ e x a m p l e . o r g", words: "peggy.quigley@example.org" },
  ],
  "close-lines.pdf": [
    { page: 0, text: "\u00c5sa Fran\u00e7ois-\u00c9gly" },
    { page: 0, text: "Helena Brandt" },
    { page: 1, text: "\u00c5sa Fran\u00e7ois-\u00c9gly" },
    { page: 1, text: "Helena Brandt" },
  ],
};

/** The letter-spaced and closely set letters alone. */
export function spacedLetters() {
  return {
    "office-letterhead.pdf": readFileSync(OFFICE_LETTERHEAD),
    "spaced-helvetica.pdf": spacedPdf([
      { tc: 0.3, lines: SPACED },
      { tc: 0.6, lines: SPACED },
      { tc: 2, lines: SPACED },
      { tw: 3, lines: SPACED },
      { tz: 80, tc: 0.3, lines: SPACED },
      { tz: 120, tw: 2, lines: SPACED },
    ]),
    "close-lines.pdf": spacedPdf([
      { size: 11, leading: 12.6, lines: CLOSE },
      { size: 7, leading: 7, lines: CLOSE },
    ]),
  };
}

/** name -> PDF bytes: one per way of writing lines. */
export function lineLetters() {
  const font = DEJAVU.find((f) => existsSync(f));
  if (!font) throw new Error(`no DejaVu font file (${DEJAVU.join(", ")}): install fonts-dejavu-core`);
  return {
    "kerned-helvetica.pdf": linePdf([{ lines: LINES }]),
    "embedded-truetype.pdf": linePdf(
      [
        { lines: LINES, layout: "kerned" },
        { lines: LINES.slice(0, 4), layout: "justified" },
        { lines: LINES.slice(1, 4), layout: "positioned" },
      ],
      { font, size: 10 },
    ),
    "office-letter.pdf": readFileSync(OFFICE_LETTER),
    ...spacedLetters(),
  };
}
