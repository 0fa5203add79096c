// The export benchmarks' document: PAGES pages of 38 lines of about 80
// characters; every other line holds one e-mail address (19 a page) and the
// last one a telephone number.
import { makePdf } from "../../ui/e2e/export-fixtures.mjs";

const words = "the quick survey of every account shows a balance due within thirty days as agreed".split(" ");

function pageRuns(p) {
  const runs = [];
  for (let l = 0; l < 38; l++) {
    let text = "";
    for (let w = 0; text.length < 60; w++) text += `${words[(p * 7 + l * 3 + w) % words.length]} `;
    if (l % 2 === 0 && l < 38) text += `write to client.${p}.${l}@example.org`;
    else if (l === 37) text += `or call +1 415 555 ${String(1000 + (p % 9000)).padStart(4, "0")}`;
    runs.push({ text, x: 54, y: 750 - l * 18.5, size: 10 });
  }
  return { runs };
}

export const benchPdf = (pages) => makePdf(Array.from({ length: pages }, (_, p) => pageRuns(p)));
