// Documents that write a whole line as one text item, as word processors
// do: a letter converted by the office suite (kept in fixtures/, made by
// fixtures/make-office.sh, two embedded TrueType fonts, a justified
// paragraph, three pages), and letters from our own writer: kerned lines in
// Helvetica, and kerned, justified and word-positioned lines in an embedded
// TrueType font from the system's DejaVu files.
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { linePdf } from "./pdfdoc.mjs";

const here = dirname(fileURLToPath(import.meta.url));

export const OFFICE_LETTER = join(here, "fixtures", "office-letter.pdf");

const DEJAVU = ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"];

const LINES = [
  "Dear customer, we have your letter of the third of March about your account.",
  "Please write to peggy.quigley@example.org or call +1 415 555 0199 before Friday.",
  "To reach our clerk, Yolanda, write to lucia.fernandez@example.com any weekday.",
  "Payments reach the IBAN DE89 3704 0044 0532 0130 00 within two working days.",
  "With kind regards from the whole team of the office in the old town.",
];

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
  };
}
