// The heuristic scanner's fixed word lists and pattern texts (the scanner
// itself is pipeline/heuristic_scanner.hpp).
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace tarnel {

extern const std::array<std::string_view, 37> CONTEXT_KEYWORDS;    // case-sensitive
extern const std::array<std::string_view, 28> NON_NAME_FRAGMENTS;  // lower case
extern const std::array<std::string_view, 12> NAME_PARTICLES;      // lower case

// Whole words and phrases, matched exactly and case-sensitively.
extern const std::span<const std::string_view> NON_NAME_PHRASES;
extern const std::span<const std::string_view> STOP_WORDS;
extern const std::span<const std::string_view> COMPANY_SUFFIXES;
extern const std::span<const std::string_view> BUSINESS_WORDS;

// The pattern texts as the scanner compiles them, in the order of the
// HeuristicScanner fields.
struct HeuristicPatternTexts {
  std::string_view name_role, name_percent, line_name, company_suffix, company_after_word, company_percent,
      pt_representative, pt_street_address;
};
const HeuristicPatternTexts& heuristic_pattern_texts();

// The leading run of five of the patterns, for for_each_match_after_runs:
// every match begins with a match of its run, and when a pattern fails at the
// start of a run it fails everywhere inside that run (the run from a later
// word is a suffix of the same run, and what must follow depends only on
// where the run ends).
struct LeadTexts {
  std::string_view company_suffix, company_after_word, company_percent, name_role, name_percent;
};
extern const LeadTexts LEAD_TEXTS;

// The parts of pt_street_address_re for for_each_street_address.
extern const std::string_view STREET_TEXT;
extern const std::string_view FROM_STREET_TEXT;
extern const std::string_view STREET_EXTENT_TEXT;

}  // namespace tarnel
