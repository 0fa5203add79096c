// Plain text of a DOCX document: the text of its main part
// "word/document.xml", one line break after each closed paragraph.
//
// The offsets of every finding on a DOCX document refer to this text, so its
// rules are exact (docx_text.hpp): only character data inside `t` elements
// (any prefix) counts, trimmed unless the element keeps its blanks with
// xml:space="preserve", and runs join without a separator; a tab gives
// "\t", a break "\n", a non-breaking hyphen "-"; an empty paragraph written
// <w:p/> adds no line break while <w:p></w:p> adds one. Of alternate
// content one branch is read (a text box once, not its fallback too); a
// text box's paragraphs stand on lines of their own, where the box is
// anchored; text moved away (`moveFrom`) is not read, as deleted text is
// not.
// A part whose character data holds an undeclared entity (&nbsp;) or a
// malformed reference is refused, as the export refuses it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "document/docx_jobs.hpp"
#include "platform/base/result.hpp"

namespace tarnel {

// One extracted page of text; `page` is 0-based.
struct PageText {
  std::string text;
  std::uint32_t page = 0;
};

// The text of the DOCX file at `path` as one PageText with page 0. The
// package is read from the file: its main part alone is held, once,
// inflated, and its text is written over it. A heavy
// main part waits for a slot of `gate`, when given.
// Messages: "Failed to open DOCX: {}", "Failed to read DOCX zip: {}",
// "Failed to find document.xml: {}", "Failed to read document.xml: {}",
// "XML parse error: {}".
Result<std::vector<PageText>> read_docx_text(const std::filesystem::path& path, DocxJobGate* gate = nullptr);

// The same text from the XML of a main document part. Failure:
// "XML parse error: {}", also for a reference in character data that is not
// one of the five predefined entities or a character reference: the export
// searches that same character data and refuses the same parts.
Result<std::string> docx_xml_text(std::string_view xml);

// docx_xml_text() over the part's own buffer, which ends up holding the text.
Status docx_text_in_place(std::string& xml);

}  // namespace tarnel
