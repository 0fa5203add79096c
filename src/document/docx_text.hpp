// The text of a WordprocessingML part as its readers see it, event by event.
//
// One walk over the part's markup sorts its character data into streams:
// the shown text (`t` elements, any prefix: what the review reads), deleted
// text (`delText`, and the `t` elements of text moved away, inside
// `moveFrom`), field codes (`instrText`), deleted field codes
// (`delInstrText`), and the alternate text: the `t` elements of the
// branches of `AlternateContent` that the review does not read. Of those
// branches the review reads one: the first `Choice` whose `Requires`
// prefixes are all known (kKnownPrefixes), else the `Fallback`.
// A piece of a stream element loses the blanks at its edges (spaces, tabs,
// CR, LF; a piece of blanks only comes with no text) unless the element
// says xml:space="preserve", or is a DrawingML `t` (of the namespace
// kDrawingMain or kDrawingStrict, whatever its prefix: a chart's or a
// diagram's text), whose blanks readers always keep. The shown and the
// alternate text also get "\t" for a `tab` (tab stops under `tabs` or
// `tabLst` are no text) and a `ptab`, "-" for a `noBreakHyphen`, "\n" for `br` and `cr`, and "\n" at
// the end tag of each paragraph `p`; a `softHyphen` gives nothing. The
// paragraphs of a text box (`txbxContent`) stand on lines of their own: a
// "\n" comes before the box and after it, unless the text is at the start
// of a line already. Inside `moveFrom`, those characters go to the deleted
// text. Other character data and CDATA content are reported whole, as loose
// pieces that belong to no stream. Pieces are raw: references are left for
// the caller to expand.
//
// Like the tokenizer, the walker never reads the input before the event it
// returned last, so a caller may write the text over the part as it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/xml/xml_tokenizer.hpp"

namespace tarnel {

enum class DocxStream : std::uint8_t { Shown, Deleted, Field, DeletedField, Alternate };
constexpr std::size_t kDocxStreams = 5;

// The namespace prefixes of the markup this reader understands, whose
// `Choice` the review reads: shapes, groups, canvases and ink, the drawing
// and word-processing extensions (and every prefix beginning with "w16").
constexpr std::string_view kKnownPrefixes[] = {"mc", "wps", "wpg", "wpc", "wpi", "wp14", "w14", "w15", "a14"};

// DrawingML's namespace (and its name in strict documents), whose text
// elements keep their blanks.
constexpr std::string_view kDrawingMain = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kDrawingStrict = "http://purl.oclc.org/ooxml/drawingml/main";

enum class DocxTextKind : std::uint8_t {
  Piece,      // character data of a stream element, raw
  Char,       // one character of a stream made by an element ("\t", "\n", "-")
  Loose,      // other character data, raw and untrimmed
  CData,      // the content of a CDATA section, anywhere
  End,        // end of input
};

struct DocxTextEvent {
  DocxTextKind kind = DocxTextKind::End;
  DocxStream stream = DocxStream::Shown;  // Piece, Char
  std::string_view text;                  // Piece (trimmed), Loose, CData
  char ch = 0;                            // Char
  // Where `text` starts in the part; for Char, where its element starts.
  std::size_t offset = 0;
  // Char: where its element ends when it is one empty-element tag that can
  // go without changing anything else (`<w:tab/>`); 0 otherwise (the end of
  // a paragraph, an element written with an end tag, a line of a box).
  std::size_t end = 0;
  // Piece: the character data before trimming, [raw_offset, raw_end).
  std::size_t raw_offset = 0, raw_end = 0;
  // Piece: its element, numbered in the order stream elements open; whether
  // the element keeps its blanks; and where its start tag takes
  // xml:space="preserve": the value of its own xml:space attribute
  // [space_start, space_end) when it has one, else the place after its name
  // (space_start == space_end) where the attribute goes.
  std::uint64_t element = 0;
  bool preserve = false;
  bool has_space = false;
  std::size_t space_start = 0, space_end = 0;
};

class DocxTextWalker {
 public:
  // `xml` is borrowed and must outlive the walker.
  explicit DocxTextWalker(std::string_view xml);

  // The next event, or the tokenizer's description of malformed XML.
  Result<DocxTextEvent> next();

  // Whether an element of this stream is open (its text may go on).
  bool open(DocxStream stream) const { return open_[static_cast<int>(stream)].open; }

 private:
  struct Element {
    bool open = false, preserve = false, has_space = false;
    std::uint64_t serial = 0;
    std::size_t space_start = 0, space_end = 0;
  };
  // Where the characters elements make go now: the alternate text inside a
  // branch the review does not read, the deleted text inside `moveFrom`.
  DocxStream char_stream() const;
  DocxTextEvent make_char(char ch, std::size_t offset, std::size_t end);
  bool at_line_start() const { return line_start_[static_cast<int>(char_stream())]; }

  std::string_view xml_;
  XmlTokenizer tokenizer_;
  // Each stream's element, by the stream its text goes to.
  Element open_[kDocxStreams];
  // The stream the open element of each kind (`t`, `delText`, ...) feeds.
  DocxStream opened_as_[kDocxStreams] = {};
  std::uint64_t elements_ = 0;
  std::size_t tab_stops_ = 0;  // open `tabs` / `tabLst` elements
  std::size_t depth_ = 0;      // open elements
  std::size_t moving_ = 0;     // open `moveFrom` elements
  // Open `AlternateContent` elements: their depth and whether a branch was
  // taken for the review.
  struct Choices {
    std::size_t depth;
    bool taken;
  };
  std::vector<Choices> choices_;
  // The namespace prefixes declared on open elements ("" for the default
  // namespace), by the depth of their element, and whether each names
  // DrawingML.
  struct Binding {
    std::string_view prefix;
    std::size_t depth;
    bool drawing;
  };
  std::vector<Binding> bindings_;
  void declare(std::string_view attributes);
  bool drawing_text(std::string_view name) const;
  std::size_t hidden_depth_ = 0;  // the depth of the branch not read, or 0
  // Whether each stream's text stands at the start of a line.
  bool line_start_[kDocxStreams] = {true, true, true, true, true};
};

}  // namespace tarnel
