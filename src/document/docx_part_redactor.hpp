// The redaction of one XML part of a package, for the package-level export.
//
// Made once for a package's replacements (the search plan is shared by
// every part), it rewrites a part as redact_document_xml() does and hands
// the result to a sink piece by piece, so that no second whole copy of the
// part is held.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "document/docx_redactor.hpp"
#include "platform/base/result.hpp"

namespace tarnel {

class DocxPartRedactor {
 public:
  explicit DocxPartRedactor(const std::vector<DocxReplacement>& replacements);
  ~DocxPartRedactor();
  DocxPartRedactor(const DocxPartRedactor&) = delete;
  DocxPartRedactor& operator=(const DocxPartRedactor&) = delete;

  // Whether the part tokenizes and its character data's references expand,
  // as the text reader requires. Failure: the tokenizer's text.
  static Status check(std::string_view xml);

  // Writes the part redacted to `sink`; `counts` (by replacement) gets each
  // stretch added. Unless `checked`, the part is checked first and nothing
  // reaches the sink when it fails.
  Status redact(std::string_view xml, const std::function<Status(std::string_view)>& sink,
                std::vector<std::size_t>& counts, bool checked) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnel
