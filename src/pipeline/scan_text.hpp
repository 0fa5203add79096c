// The text that the detection layers search: the page text itself when it
// is well-formed UTF-8 (the usual case, checked once per page), otherwise a
// copy of the same length whose ill-formed bytes are replaced by U+001A, so
// that every offset found in it is an offset in the page text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pipeline/types.hpp"

namespace tarnel {

struct ScanText {
  std::string_view original;
  std::string repaired;  // used only when `valid` is false
  bool valid = true;

  std::string_view view() const { return valid ? original : std::string_view(repaired); }
};

ScanText prepare_scan_text(std::string_view text);

// Sets each finding's original_text to its slice of `text` (after a search
// of a repaired copy).
void restore_original_text(std::vector<Detection>& findings, std::string_view text);

}  // namespace tarnel
