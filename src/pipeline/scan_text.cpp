/*
 * Picks the text the detectors search and, after a search of a repaired copy, copies each
 * finding's exact bytes back out of the untouched page text.
 */
#include "pipeline/scan_text.hpp"

#include "platform/base/log.hpp"
#include "platform/unicode/utf8.hpp"

namespace tarnel {

ScanText prepare_scan_text(std::string_view text) {
  ScanText out;
  out.original = text;
  if (is_valid_utf8(text)) return out;
  log_warn("pipeline::detect", "page text is not well-formed UTF-8; ill-formed bytes are not searched");
  out.valid = false;
  out.repaired = replace_invalid_utf8(text, '\x1A');
  return out;
}

void restore_original_text(std::vector<Detection>& findings, std::string_view text) {
  for (Detection& d : findings) {
    // Findings whose span is reversed or runs past the text keep their original_text as it was.
    if (d.end_offset <= text.size() && d.start_offset <= d.end_offset) {
      d.original_text.assign(text.substr(d.start_offset, d.end_offset - d.start_offset));
    }
  }
}

}  // namespace tarnel
