// A pull tokenizer for XML documents held in memory.
//
// It reports, in document order: start tags, empty-element tags (one event,
// no end event follows), end tags, character data, CDATA sections, comments,
// processing instructions, the XML declaration and a document type
// declaration. Markup of every kind splits character data into separate
// pieces. Each end tag must name the element it closes.
//
// It never processes a document type declaration (the declaration is
// skipped whole) and expands nothing: character data is reported raw, as it
// stands in the input; xml_unescape() expands the five predefined entities
// and character references only. Iterative, so nesting depth costs heap,
// not stack: the names of the open elements are kept in a copy of their own
// (a name and a length byte or two per level, never more than the input
// those tags took), so the tokenizer never reads the input before the event
// it returned last, and a caller may write into that part of the buffer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace tarnel {

enum class XmlEventKind {
  StartTag,
  EmptyTag,
  EndTag,
  Text,         // character data, raw
  CData,        // content of a CDATA section
  Comment,      // content of a comment
  Instruction,  // processing instruction; name is its target
  Declaration,  // the XML declaration <?xml ...?>
  Doctype,      // a document type declaration, skipped unprocessed
  End,          // end of input
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::End;
  // The qualified name of a tag, or the target of an instruction.
  std::string_view name;
  // Text: the raw character data (trimmed when trimming is on); CData and
  // Comment: their content.
  std::string_view text;
  // Byte offset in the input where `text` starts (Text, CData, Comment) or
  // where the markup starts (other events).
  std::size_t offset = 0;
  // StartTag and EmptyTag: the raw attributes, from after the name to the
  // closing ">" or "/>" (already checked; see xml_attribute()).
  std::string_view attributes;
};

struct XmlOptions {
  // Trim spaces, tabs, CRs and LFs at both ends of each character-data
  // piece, and report no piece that holds only those.
  bool trim_text = true;
};

class XmlTokenizer {
 public:
  // `input` is borrowed and must outlive the tokenizer.
  explicit XmlTokenizer(std::string_view input, XmlOptions options = {});

  // The next event, or the description of a parse error. After End or an
  // error every further call repeats it.
  Result<XmlEvent> next();

  // The number of elements open at this point.
  std::size_t depth() const { return depth_; }

 private:
  Result<XmlEvent> markup();
  Result<XmlEvent> error(std::string message);
  void push_open(std::string_view name);
  std::string_view innermost_open() const;
  void pop_open();

  std::string_view in_;
  XmlOptions options_;
  std::size_t pos_ = 0;
  // Each open element's name followed by its length, written backwards in
  // 7-bit groups so that the last byte can be read first; in chunks, so
  // that a deep document never has the whole stack copied as it grows. A
  // name never spans two chunks.
  std::vector<std::string> open_;
  std::size_t depth_ = 0;
  bool done_ = false;
  std::string error_;
};

// The local part of a qualified name: after the first ":", or the whole
// name when it has none.
std::string_view xml_local_name(std::string_view name);

// The raw value of the attribute named exactly `name` (qualified, as
// written) in the `attributes` of a start or empty-element tag, or nothing.
std::optional<std::string_view> xml_attribute(std::string_view attributes, std::string_view name);

// Raw character data with the five predefined entities and decimal or
// hexadecimal character references expanded. Fails on any other entity, a
// malformed reference, a reference to a code point XML does not allow, or an
// "&" that starts no reference.
Result<std::string> xml_unescape(std::string_view raw);

// The same expansion written to `dest`, which may be `raw.data()` itself or
// any place before it in the same buffer (the text never grows). Answers the
// number of bytes written. `base` is added to the offsets that messages name
// (the offset of `raw` in its document).
Result<std::size_t> xml_unescape_to(std::string_view raw, char* dest, std::size_t base = 0);

// Whether xml_unescape() would take `raw`, without writing anything.
Status xml_check_references(std::string_view raw, std::size_t base = 0);

// The XML white space set: space, tab, CR, LF.
inline bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace tarnel
