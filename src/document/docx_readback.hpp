// Whether approved texts can still be read in a DOCX package: the export's
// check of the file it wrote, made with code of its own (no part of the
// export's search or its text walker), so that a fault of the search does
// not hide itself.
//
// Every part is read on its own, as what it looks like:
//   - XML (by name, or any part that parses as XML): each piece of
//     character data alone, and four texts over the whole part, so that a
//     text split over runs or paragraphs is seen: the shown text (`t`
//     elements with "\t" for `tab` and `ptab`, "-" for `noBreakHyphen`,
//     "\n" for `br`, `cr`, the end of each paragraph `p` and both ends of
//     a text box's content `txbxContent`), deleted text
//     (`delText`), the original (the text before tracked changes: the shown
//     text outside `ins` and `moveTo`, with the deleted text in its place)
//     and field codes (`instrText`, `delInstrText`), the last also
//     percent-decoded. Pieces of those elements lose the blanks at their
//     edges unless xml:space="preserve" holds there, as readers show them;
//     DrawingML's `t` (a chart's title; either namespace) keeps them
//     always. The attribute values a reader is shown are read too: authors
//     and initials, alt texts and titles of images and shapes, tooltips and
//     anchors of links (and of pictures' and shapes' links), form fields'
//     defaults, results, list entries, help and status texts, person ids,
//     watermark texts, content controls' titles and list entries, document
//     variables, simple fields' instructions and external relationship
//     targets (tooltips, anchors, instructions and targets
//     also percent-decoded, "+" a blank after "?"), and every attribute
//     value of a custom XML item ("customXml/item1.xml");
//   - an embedded package (a ZIP): each of its parts, recursively;
//   - HTML: text between tags, attribute values and comments, references
//     expanded; plain text as it stands; either, when it is not UTF-8,
//     decoded as UTF-16 after a byte order mark or else as Windows-1252,
//     and its raw bytes read too;
//   - anything else: its raw bytes, as UTF-8 and as UTF-16LE; a text of
//     fewer than four bytes there counts only inside readable text of
//     sixteen bytes or more, since compressed data holds such a text by
//     chance.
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
