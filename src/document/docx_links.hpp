// Approved texts in the attribute values a reader is shown.
//
// Some text of a document stands in attributes, out of the character data:
//   - in a relationship part, the targets of external relationships
//     (`Target` of a `Relationship` whose `TargetMode` is "External":
//     hyperlinks, "mailto:" addresses, a template's path);
//   - in any other part, field instructions written as an attribute (`instr`
//     of `fldSimple`), a link's `tooltip` and `anchor` (`hyperlink`; the
//     `tooltip` of a picture's or a shape's `hlinkClick` and `hlinkHover`),
//     the author and initials of a tracked change or a comment (`author`,
//     `initials` of any element), an image's or a shape's alt text (`descr`
//     and `title` of `docPr` and `cNvPr`, `alt` of any element, `title` of
//     `imagedata`), a legacy form field's default, result, list entries,
//     help and status texts (the `val` of `default`, `result`, `listEntry`,
//     `helpText`, `statusText` inside `ffData`), a person's id (`userId` of
//     `presenceInfo`), a watermark's text (`string` of `textpath`), a
//     content control's title (`val` of `alias`) and the entries of its list
//     (`displayText` and `value` of `listItem`) and a document variable's value (`val` of `docVar`, shown
//     by its fields once they are updated). Element names match with any
//     prefix.
// Each value is searched as a reader sees it: blanks normalised, references
// expanded; targets, instructions, tooltips and anchors also
// percent-decoded ("+" as a blank only in a query, after "?"); the whole
// under Unicode NFC, against the originals in NFC. An original that begins
// or ends with a letter or digit of a script written with blanks matches
// only as a whole word (word_edges.hpp). Occurrences that overlap are one
// stretch, which takes the new text of its first-ranked row. The new value
// is written back escaped (& < > " ' and the blanks XML would normalise as
// character references) in the place of the old one; every other byte of
// the part stays. In an external target, and wherever the replaced stretch
// was written with percent-escapes, the new text is percent-encoded (every
// byte but letters, digits and "-._~"), so a URI stays well-formed:
// "mailto:alex@example.com" becomes "mailto:%5BEMAIL%5D".
// Internal targets name parts of the package and are never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/docx_redactor.hpp"
#include "document/pattern_automaton.hpp"
#include "platform/base/result.hpp"

namespace tarnel {

// Which values a part's walk searches: the external targets of a
// relationship part, the attributes above, or every attribute value but
// namespace declarations (a custom XML item, whose values bound controls
// show and any reader of the package sees).
enum class DocxLinkValues : std::uint8_t { ExternalTargets, ShownAttributes, AllAttributes };

// What to look for, made once for a whole package: the originals in NFC,
// each once, ranked by the first replacement that gives it.
class DocxLinkSearch {
 public:
  explicit DocxLinkSearch(const std::vector<DocxReplacement>& replacements);

  std::size_t rows() const { return new_texts_.size(); }
  bool empty() const { return patterns_.empty(); }

 private:
  friend struct DocxLinkAccess;
  std::vector<std::string> patterns_;   // by pattern
  std::vector<std::uint32_t> rank_;     // by pattern: its replacement
  std::vector<std::string> new_texts_;  // by replacement, unescaped
  mutable std::unique_ptr<PatternAutomaton> automaton_;  // made when first needed
};

// Replaces within the chosen values of the part `xml`. Answers the new part,
// or nothing when no value changed. `counts` (by replacement, sized already)
// gets each stretch added. Failure: malformed XML or a reference that does
// not expand.
Result<std::optional<std::string>> redact_docx_links(std::string_view xml, DocxLinkValues which,
                                                     const DocxLinkSearch& search, std::vector<std::size_t>& counts);

// Any text (an HTML chunk's, a plain text's) with every stretch replaced
// as above, the new texts unescaped; nothing when none was found.
std::optional<std::string> replace_docx_text(std::string_view text, const DocxLinkSearch& search,
                                             std::vector<std::size_t>& counts);

}  // namespace tarnel
