#include "pipeline/regex_layer.hpp"

#include <string>

#include "pipeline/ordering.hpp"
#include "pipeline/scan_text.hpp"
#include "pipeline/spans.hpp"
#include "platform/base/uuid.hpp"

namespace tarnel {

namespace {

std::size_t ascii_digit_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (c >= '0' && c <= '9') ? 1 : 0;
  return n;
}

}  // namespace

std::vector<Detection> run_regex_layer_checked(const PatternSet& set, std::string_view text, std::uint32_t page,
                                               MatchScratch& scratch) {
  SpanIndex taken;
  std::vector<Detection> findings;
  const TextDigits digits = text_digits(text, scratch);
  for (const PiiPattern& pattern : set.patterns) {
    for_each_match(*pattern.regex, text, scratch, [&](const RegexMatch& m) {
      const std::size_t s = m.start();
      const std::size_t e = m.end();
      if (e - s < MIN_MATCH_BYTES) return true;
      const std::string_view matched = text.substr(s, e - s);
      if (pattern.category == PiiCategory::PhoneNumber && ascii_digit_count(matched) < MIN_PHONE_DIGITS) return true;
      if (taken.overlaps(s, e)) return true;
      taken.add(s, e);
      Detection d;
      d.id = uuid_v4();
      d.original_text.assign(matched);
      d.detection_layer = "regex";
      d.replacement.assign(default_replacement(pattern.category));
      d.start_offset = s;
      d.end_offset = e;
      d.confidence = REGEX_CONFIDENCE;
      d.page = page;
      d.category = pattern.category;
      findings.push_back(std::move(d));
      return true;
    }, digits);
  }
  sort_by_start(findings);
  return findings;
}

std::vector<Detection> run_regex_layer(const PatternSet& set, std::string_view text, std::uint32_t page) {
  const ScanText scan_text = prepare_scan_text(text);
  MatchScratch scratch;
  std::vector<Detection> findings = run_regex_layer_checked(set, scan_text.view(), page, scratch);
  if (!scan_text.valid) restore_original_text(findings, text);
  return findings;
}

}  // namespace tarnel
