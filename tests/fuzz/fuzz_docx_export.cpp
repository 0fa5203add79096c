// The whole DOCX export over untrusted packages: the relationship walk, the
// shown attributes, bound controls, embedded packages and chunks, and the
// read-back of the written file. An input that is no archive is taken as
// an HTML chunk and as a part for the read-back to read. Only crashes,
// hangs and sanitizer reports count: refusals and errors are answers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "document/docx_embedded.hpp"
#include "document/docx_links.hpp"
#include "document/docx_readback.hpp"
#include "document/docx_redactor.hpp"

namespace {

const std::vector<tarnel::DocxReplacement>& replacements() {
  static const std::vector<tarnel::DocxReplacement> rows = {
      {"John Smith", "[REDACTED NAME]"},
      {"alex@example.org", "[REDACTED EMAIL]"},
      {"Jos\xC3\xA9", "[X]"},
      {"AM", "[A&M]"},
  };
  return rows;
}

const std::filesystem::path& output() {
  static const std::filesystem::path path = [] {
    char dir[] = "/tmp/fuzz-docx-export-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    return std::filesystem::path(dir) / "out.docx";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.starts_with("PK")) {
    (void)tarnel::redact_docx_replacements(std::span<const std::uint8_t>(data, size), replacements(), output());
    std::error_code ignored;
    std::filesystem::remove(output(), ignored);
    return 0;
  }
  const tarnel::DocxLinkSearch links(replacements());
  std::vector<std::size_t> counts(replacements().size(), 0);
  (void)tarnel::redact_html_chunk(bytes, links, counts);
  (void)tarnel::redact_text_chunk(bytes, links, counts);
  std::vector<std::string> originals, labels;
  for (const auto& r : replacements()) {
    originals.push_back(r.original);
    labels.push_back(r.replacement);
  }
  tarnel::DocxReadback readback(originals, labels);
  readback.read_part("word/document.xml", bytes);
  readback.read_part("word/afchunk.htm", bytes);
  return 0;
}
