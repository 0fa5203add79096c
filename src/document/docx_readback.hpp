// Whether approved texts can still be read in a DOCX package: the export's
// check of the file it wrote, made with code of its own (no part of the
// export's search or its text walker), so that a fault of the search does
// not hide itself.
//
// Every part is read on its own, as what it looks like:
//   - XML (by name, or any part that parses as XML): each piece of
//     character data alone, and three texts over the whole part, so that a
//     text split over runs or paragraphs is seen: the shown text (`t`
//     elements with "\t" for `tab`, "\n" for `br`, `cr` and the end of each
//     paragraph `p`), deleted text (`delText`) and field codes (`instrText`,
//     `delInstrText`), the last also percent-decoded. Pieces of those
//     elements lose the blanks at their edges unless xml:space="preserve"
//     holds there, as readers show them. The attribute values a reader is
//     shown are read too: authors and initials, alt texts and titles of
//     images and shapes, tooltips and anchors of links, form fields'
//     defaults, results, list entries, help and status texts, person ids,
//     simple fields' instructions and external relationship targets (the
//     last four also percent-decoded, "+" a blank after "?");
//   - an embedded package (a ZIP): each of its parts, recursively;
//   - HTML: text between tags, attribute values and comments, references
//     expanded; plain text as it stands;
//   - anything else: its raw bytes, as UTF-8 and as UTF-16LE.
// Texts are compared under Unicode NFC (raw bytes as they are), each
// approved text by plain comparison at every place where its first bytes
// stand, and an approved text that begins or ends with a letter or digit of
// a script written with blanks counts only as a whole word there.
// Occurrences that lie inside a label the export wrote (a "[REDACTED NAME]"
// holds "AM") are left out when labels are given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace tarnel {

struct DocxReadbackFinding {
  std::vector<std::uint8_t> found;  // by approved text
  std::vector<std::string> parts;   // where some was found, each once, in the order read
};

class DocxReadback {
 public:
  // `originals` are the approved texts; those marked 0 in `wanted` (when it
  // is not empty) are not looked for. `labels` are the new texts whose
  // insides do not count.
  DocxReadback(const std::vector<std::string>& originals, const std::vector<std::string>& labels,
               const std::vector<std::uint8_t>& wanted = {});
  ~DocxReadback();
  DocxReadback(const DocxReadback&) = delete;
  DocxReadback& operator=(const DocxReadback&) = delete;

  // Reads one part, named `name` in messages, from its whole data.
  void read_part(std::string_view name, std::string_view data);

  // Reads one part whose data comes in pieces (an opaque part copied as it
  // is): `begin`, then `piece` for each, then `end`. A part that turns out
  // to be an archive is held and read as one at `end`.
  void begin(std::string_view name);
  void piece(std::string_view data);
  void end();

  // Reads every part of the archive `bytes`, its names after `prefix`.
  // Failure: an archive that does not open or an entry that does not read.
  Status read_package(std::string_view bytes, std::string_view prefix = {});

  const DocxReadbackFinding& finding() const;

  struct State;  // the reader's own, defined with it

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tarnel
