// Approved texts in the attribute values that name a link target.
//
// Two places hold such text outside the character data of a part: the
// targets of external relationships (`Target` of a `Relationship` whose
// `TargetMode` is "External", in the relationship part of a text part:
// hyperlinks, "mailto:" addresses) and field instructions written as an
// attribute (`instr` of `fldSimple`, with the element's prefix). Each value
// is searched unescaped, on its own; occurrences that overlap are one
// stretch, which takes the new text of its first-ranked row. The new value
// is written back escaped (& < > " ' and the blanks XML would normalise as
// character references) in the place of the old one; every other byte of the
// part stays. In an external target the new text is percent-encoded (every
// byte but letters, digits and "-._~"), so the target stays a well-formed
// URI: "mailto:alex@example.com" becomes "mailto:%5BEMAIL%5D".
// Internal targets name parts of the package and are never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/pattern_automaton.hpp"
#include "platform/base/result.hpp"

namespace tarnel {

enum class DocxLinkValues : std::uint8_t { ExternalTargets, FieldInstructions };

// What to look for, as the redactor plans it.
struct DocxLinkSearch {
  const PatternAutomaton& automaton;
  const std::vector<std::string>& patterns;   // by pattern
  const std::vector<std::uint32_t>& rank;     // by pattern: its replacement
  const std::vector<std::string>& new_texts;  // by replacement, unescaped
};

// Replaces within the chosen values of the part `xml`. Answers the new part,
// or nothing when no value changed. `counts` (by replacement) gets each
// stretch added, `seen` (by pattern) marks each pattern found; both must be
// sized already. Failure: malformed XML or a reference that does not expand.
Result<std::optional<std::string>> redact_docx_links(std::string_view xml, DocxLinkValues which,
                                                     const DocxLinkSearch& search, std::vector<std::size_t>& counts,
                                                     std::vector<std::uint8_t>& seen);

}  // namespace tarnel
