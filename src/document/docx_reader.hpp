// Plain text of a DOCX document: the text of its main part
// "word/document.xml", one line break after each closed paragraph.
//
// The offsets of every finding on a DOCX document refer to this text, so its
// rules are exact: text runs are trimmed and joined without a separator, an
// empty paragraph written <w:p/> adds no line break while <w:p></w:p> adds
// one, and only character data inside `t` elements (any prefix) counts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace tarnel {

// One extracted page of text; `page` is 0-based.
struct PageText {
  std::string text;
  std::uint32_t page = 0;
};

// The text of the DOCX file at `path` as one PageText with page 0.
// Messages: "Failed to open DOCX: {}", "Failed to read DOCX zip: {}",
// "Failed to find document.xml: {}", "Failed to read document.xml: {}",
// "XML parse error: {}".
Result<std::vector<PageText>> read_docx_text(const std::filesystem::path& path);

// The same text from the XML of a main document part. Failure:
// "XML parse error: {}".
Result<std::string> docx_xml_text(std::string_view xml);

}  // namespace tarnel
