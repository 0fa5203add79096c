// The text of a WordprocessingML part as its readers see it, event by event.
//
// One walk over the part's markup sorts its character data into streams:
// the shown text (`t` elements, any prefix: what the review reads), deleted
// text (`delText`), field codes (`instrText`) and deleted field codes
// (`delInstrText`). A piece of such an element loses the blanks at its edges
// (spaces, tabs, CR, LF; a piece of blanks only is not reported) unless the
// element says xml:space="preserve". The shown text also gets "\t" for a
// `tab` (tab stops under `tabs` or `tabLst` are no text), "\n" for `br` and
// `cr`, and "\n" at the end tag of each paragraph `p`. Other character data
// and CDATA content are reported whole, as loose pieces that belong to no
// stream. Pieces are raw: references are left for the caller to expand.
//
// Like the tokenizer, the walker never reads the input before the event it
// returned last, so a caller may write the text over the part as it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/xml/xml_tokenizer.hpp"

namespace tarnel {

enum class DocxStream : std::uint8_t { Shown, Deleted, Field, DeletedField };
constexpr std::size_t kDocxStreams = 4;

enum class DocxTextKind : std::uint8_t {
  Piece,      // character data of a stream element, raw
  Char,       // one character of the shown text made by an element ("\t", "\n")
  Loose,      // other character data, raw and untrimmed
  CData,      // the content of a CDATA section, anywhere
  End,        // end of input
};

struct DocxTextEvent {
  DocxTextKind kind = DocxTextKind::End;
  DocxStream stream = DocxStream::Shown;  // Piece; Char is always Shown
  std::string_view text;                  // Piece, Loose, CData
  char ch = 0;                            // Char
  // Where `text` starts in the part; for Char, where its element starts.
  std::size_t offset = 0;
  // Char: where its element ends when it is one empty-element tag that can
  // go without changing anything else (`<w:tab/>`); 0 otherwise (the end of
  // a paragraph, an element written with an end tag).
  std::size_t end = 0;
};

class DocxTextWalker {
 public:
  // `xml` is borrowed and must outlive the walker.
  explicit DocxTextWalker(std::string_view xml);

  // The next event, or the tokenizer's description of malformed XML.
  Result<DocxTextEvent> next();

 private:
  std::string_view xml_;
  XmlTokenizer tokenizer_;
  // Whether each stream's element is open, and whether it keeps its blanks.
  bool open_[kDocxStreams] = {};
  bool preserve_[kDocxStreams] = {};
  std::size_t tab_stops_ = 0;  // open `tabs` / `tabLst` elements
};

}  // namespace tarnel
