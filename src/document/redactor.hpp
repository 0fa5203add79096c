// PDF output of the redaction road: the overlay export of a PDF and the
// short category labels that both redaction writers print.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "pipeline/bridge_records.hpp"
#include "platform/base/result.hpp"

namespace tarnel {

// The label of a category text form: "PersonName" gives "NAME", "TaxId"
// "TAX ID"; any other text (case matters, the empty text too) "REDACTED".
std::string_view category_label(std::string_view category);

// Draws an opaque box over every rectangle, on top of the page's own
// content, and saves the whole document to `output`.
//
// This keeps the page content as it was: text under a box can still be
// selected and extracted from the output. Removing content is the job of the
// flattened export (flattened_pdf.hpp).
//
// `text_replace` false: black boxes 2 units larger than each rectangle.
// `text_replace` true: white boxes 1 unit larger, neighbouring rectangles of
// one finding grouped under one grey Helvetica label.
// Rectangles of pages that do not exist are ignored. A Resources or Font
// entry that refers to an object missing from the file counts as absent. The output file is
// created only by the final save; messages:
//   "Failed to load PDF: {}", "Failed to get page: {}", "Page is not a dict: {}",
//   "Resources ref is not a dict: {}", "Resources is not a dict: {}",
//   "Font ref is not a dict: {}", "Font is not a dict: {}",
//   "Failed to get page object: {}", "Failed to save redacted PDF: {}".
Status redact_pdf_overlay(std::span<const std::uint8_t> pdf, const std::vector<RedactionRect>& rects,
                          const std::filesystem::path& output, bool text_replace);

}  // namespace tarnel
