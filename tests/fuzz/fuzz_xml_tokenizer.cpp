// Any bytes as a main document part: tokenize, extract text, and redact with
// originals that also occur in markup. A part that tokenizes must still
// tokenize after redaction.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/docx_reader.hpp"
#include "document/docx_redactor.hpp"
#include "platform/xml/xml_tokenizer.hpp"

namespace {

// Tokenizes, with every reference in character data one that unescapes
// (what the text reader and the redactor both require).
bool tokenizes(std::string_view xml) {
  tarnel::XmlTokenizer tokenizer(xml, tarnel::XmlOptions{.trim_text = false});
  for (;;) {
    auto e = tokenizer.next();
    if (!e) return false;
    if (e->kind == tarnel::XmlEventKind::Text && !tarnel::xml_unescape(e->text)) return false;
    if (e->kind == tarnel::XmlEventKind::End) return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view xml(reinterpret_cast<const char*>(data), size);
  bool ok = tokenizes(xml);
  if (tarnel::docx_xml_text(xml).ok() != ok) __builtin_trap();
  static const std::vector<tarnel::DocxReplacement> replacements = {
      {"p", "<&>"}, {">", "\""}, {"amp", "lt"}, {"1", "&#"}, {"a\"b", "x"}, {"t", "]]>"},
  };
  auto redacted = tarnel::redact_document_xml(xml, replacements);
  if (ok != redacted.ok()) __builtin_trap();
  if (redacted && !tokenizes(*redacted)) __builtin_trap();
  return 0;
}
