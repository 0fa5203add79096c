// The row-by-row reference form of the DOCX replacement (see row_passes.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "document/docx_redactor.hpp"

namespace tarnel::test {

Result<std::string> row_passes_redact(std::string_view xml, const std::vector<DocxReplacement>& replacements,
                                      std::vector<std::size_t>* counts, bool opaque, bool* touched);

}  // namespace tarnel::test
