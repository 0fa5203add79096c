// The heuristic scanner: the second detection layer of a page. It finds
// person names, company names and street addresses in English and
// Portuguese contract text with eight capture patterns and fixed word lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pipeline/patterns/heuristic_texts.hpp"
#include "pipeline/regex.hpp"
#include "pipeline/spans.hpp"
#include "pipeline/street_search.hpp"
#include "pipeline/types.hpp"

namespace tarnel {

inline constexpr std::size_t CONTEXT_WINDOW_BYTES = 80;

using WordSet = std::unordered_set<std::string_view>;

// The compiled patterns and the four word sets (exact, case-sensitive
// membership). Both are built once per process and shared; a scanner holds
// no state of its own, so one scanner may serve any number of pages.
struct HeuristicScanner {
  const Regex* name_role_re = nullptr;
  const Regex* name_percent_re = nullptr;
  const Regex* line_name_re = nullptr;
  const Regex* company_suffix_re = nullptr;
  const Regex* company_after_word_re = nullptr;
  const Regex* company_percent_re = nullptr;
  const Regex* pt_representative_re = nullptr;
  const Regex* pt_street_address_re = nullptr;
  // The leading runs of five of them (see for_each_match_after_runs).
  const Regex* company_suffix_lead = nullptr;
  const Regex* company_after_word_lead = nullptr;
  const Regex* company_percent_lead = nullptr;
  const Regex* name_role_lead = nullptr;
  const Regex* name_percent_lead = nullptr;
  // pt_street_address_re with its parts (see for_each_street_address).
  StreetPatterns street;
  const WordSet* non_name_phrases = nullptr;  // 40
  const WordSet* stop_words = nullptr;        // 143
  const WordSet* company_suffixes = nullptr;  // 33
  const WordSet* business_words = nullptr;    // 15

  // A scanner; cannot fail.
  static HeuristicScanner create();

  // The findings of the eight passes over the page text, in the order in
  // which they were accepted. No finding overlaps `taken` or another one.
  std::vector<Detection> scan(std::string_view text, std::uint32_t page, const TakenSpans& taken) const;

  // The same over a text known to be well-formed UTF-8, with the caller's
  // scratch space.
  std::vector<Detection> scan_checked(std::string_view text, std::uint32_t page, const TakenSpans& taken,
                                      MatchScratch& scratch) const;
};

// False when the lower-cased word is one of NAME_PARTICLES.
bool is_not_name_particle(std::string_view word);

// True when the text must not be taken for a person name.
bool is_non_name(const HeuristicScanner& scanner, std::string_view text);

// Records a PersonName finding of [start, end) unless one of the name tests
// refuses it.
void add_person_name(const HeuristicScanner& scanner, std::string_view text, std::uint64_t start,
                     std::uint64_t end, std::uint32_t page, double confidence, std::vector<Detection>& findings,
                     SpanIndex& spans);

// Records a finding of the category for [start, end) unless it holds a line
// break, reads as an agreement title or overlaps `spans`.
void add_company_or_address(std::string_view text, std::uint64_t start, std::uint64_t end, std::uint32_t page,
                            PiiCategory category, double confidence, std::vector<Detection>& findings,
                            SpanIndex& spans);

}  // namespace tarnel
