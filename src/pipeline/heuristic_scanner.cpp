/*
 * Finds person names, company names and Portuguese street addresses in one page's text. It uses
 * fixed regular expressions and word sets, compiled once per process and shared by every scanner.
 * create copies raw pointers out of that shared data, so a scanner is cheap to make and owns
 * nothing. scan_checked runs eight passes in a fixed order over a single SpanIndex seeded with the
 * caller's taken spans. Each accepted finding is added to that index, so a later pass can never
 * take bytes an earlier one took, and the pass order decides which of two overlapping candidates
 * wins.
 */
#include "pipeline/heuristic_scanner.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "pipeline/patterns/heuristic_texts.hpp"
#include "pipeline/scan_text.hpp"
#include "pipeline/street_search.hpp"
#include "platform/base/allocator.hpp"
#include "platform/base/uuid.hpp"
#include "platform/unicode/casing.hpp"
#include "platform/unicode/properties.hpp"
#include "platform/unicode/utf8.hpp"
#include "platform/unicode/white_space.hpp"

namespace tarnel {

namespace {

// Owns every compiled pattern and word set. It lives in a function-local static until the process
// exits, so the raw pointers held by scanners stay valid.
struct SharedScannerData {
  RegexPtr name_role, name_percent, line_name, company_suffix, company_after_word, company_percent,
      pt_representative, pt_street_address;
  RegexPtr company_suffix_lead, company_after_word_lead, company_percent_lead, name_role_lead, name_percent_lead;
  RegexPtr street, from_street, street_extent;
  WordSet non_name_phrases, stop_words, company_suffixes, business_words;
};

// The patterns searched run by run, anchored at each run's start, and their
// leading runs.
constexpr RegexOptions RUN_OPTIONS{.offset_limit = true, .anchored_searches = true};
// Lead patterns keep the offset limit but search unanchored.
constexpr RegexOptions LEAD_OPTIONS{.offset_limit = true};
// The anchored street patterns use this: anchored searches without an offset limit.
constexpr RegexOptions ANCHORED_OPTIONS{.anchored_searches = true};

const SharedScannerData& shared_data() {
  // Initialisation of a function-local static runs once, even when threads race on the first call.
  // The first scanner created pays the whole compile cost.
  static const SharedScannerData data = [] {
    SharedScannerData d;
    d.name_role = compile_fixed_regex(heuristic_pattern_texts().name_role, RUN_OPTIONS);
    d.name_percent = compile_fixed_regex(heuristic_pattern_texts().name_percent, RUN_OPTIONS);
    // line_name, pt_representative and street take default options; each is searched over the
    // whole text, not run by run.
    d.line_name = compile_fixed_regex(heuristic_pattern_texts().line_name);
    d.company_suffix = compile_fixed_regex(heuristic_pattern_texts().company_suffix, RUN_OPTIONS);
    d.company_after_word = compile_fixed_regex(heuristic_pattern_texts().company_after_word, RUN_OPTIONS);
    d.company_percent = compile_fixed_regex(heuristic_pattern_texts().company_percent, RUN_OPTIONS);
    d.pt_representative = compile_fixed_regex(heuristic_pattern_texts().pt_representative);
    d.pt_street_address = compile_fixed_regex(heuristic_pattern_texts().pt_street_address, ANCHORED_OPTIONS);
    d.company_suffix_lead = compile_fixed_regex(LEAD_TEXTS.company_suffix, LEAD_OPTIONS);
    d.company_after_word_lead = compile_fixed_regex(LEAD_TEXTS.company_after_word, LEAD_OPTIONS);
    d.company_percent_lead = compile_fixed_regex(LEAD_TEXTS.company_percent, LEAD_OPTIONS);
    d.name_role_lead = compile_fixed_regex(LEAD_TEXTS.name_role, LEAD_OPTIONS);
    d.name_percent_lead = compile_fixed_regex(LEAD_TEXTS.name_percent, LEAD_OPTIONS);
    d.street = compile_fixed_regex(STREET_TEXT);
    d.from_street = compile_fixed_regex(FROM_STREET_TEXT, ANCHORED_OPTIONS);
    d.street_extent = compile_fixed_regex(STREET_EXTENT_TEXT, ANCHORED_OPTIONS);
    d.non_name_phrases = WordSet(std::begin(NON_NAME_PHRASES), std::end(NON_NAME_PHRASES));
    d.stop_words = WordSet(std::begin(STOP_WORDS), std::end(STOP_WORDS));
    d.company_suffixes = WordSet(std::begin(COMPANY_SUFFIXES), std::end(COMPANY_SUFFIXES));
    d.business_words = WordSet(std::begin(BUSINESS_WORDS), std::end(BUSINESS_WORDS));
    return d;
  }();
  return data;
}

// start must lie within text, and end must not be below start.
std::string_view slice(std::string_view text, std::size_t start, std::size_t end) {
  return text.substr(start, end - start);
}

// The views point into text, so the words are valid only as long as it is.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  for (const TextRange& r : white_space_words(text)) words.push_back(slice(text, r.start, r.end));
  return words;
}

// Every pass drops a candidate that spans a line break.
bool has_line_break(std::string_view text) { return text.find_first_of("\n\r") != std::string_view::npos; }

bool any_word_in(const std::vector<std::string_view>& words, const WordSet& set) {
  for (std::string_view w : words) {
    if (set.count(w) != 0) return true;
  }
  return false;
}

// Decodes only the first character. An ASCII letter must be A to Z; anything else is judged by the
// Unicode upper-case property. An empty word fails.
bool has_capital_first(std::string_view word) {
  if (word.empty()) return false;
  const Utf8Char c = decode_utf8(word, 0);
  if (c.code_point < 0x80) return c.code_point >= 'A' && c.code_point <= 'Z';
  return is_uppercase(c.code_point);
}

// Every character after the first is a-z, "-", "'" or a non-ASCII lower-case
// letter.
bool has_name_tail(std::string_view word) {
  // Starts after the first character, so a one-character word passes. For example, O'neil passes,
  // while McDonald fails at the D.
  std::size_t pos = decode_utf8(word, 0).length;
  while (pos < word.size()) {
    const Utf8Char c = decode_utf8(word, pos);
    const char32_t cp = c.code_point;
    const bool ok = cp < 0x80 ? ((cp >= 'a' && cp <= 'z') || cp == '-' || cp == '\'') : is_lowercase(cp);
    if (!ok) return false;
    pos += c.length;
  }
  return true;
}

bool contains_any(std::string_view haystack, std::span<const std::string_view> needles) {
  for (std::string_view n : needles) {
    if (haystack.find(n) != std::string_view::npos) return true;
  }
  return false;
}

bool keyword_nearby(std::string_view text, std::size_t start, std::size_t end) {
  // Up to CONTEXT_WINDOW_BYTES are searched on each side, with both window edges moved inward to
  // character boundaries so no UTF-8 sequence is cut. Near the start of the text the window begins
  // at 0.
  const std::size_t before_start = start < CONTEXT_WINDOW_BYTES ? 0 : ceil_char_boundary(text, start - CONTEXT_WINDOW_BYTES);
  const std::size_t after_end = floor_char_boundary(text, end + CONTEXT_WINDOW_BYTES);
  return contains_any(slice(text, before_start, start), CONTEXT_KEYWORDS) ||
         contains_any(slice(text, end, after_end), CONTEXT_KEYWORDS);
}

Detection make_finding(std::string_view text, std::uint64_t start, std::uint64_t end, std::uint32_t page,
                       PiiCategory category, double confidence) {
  // Each finding gets a fresh random id, the layer name heuristic and its category's default
  // replacement.
  Detection d;
  d.id = uuid_v4();
  d.original_text.assign(text);
  d.detection_layer = "heuristic";
  d.replacement.assign(default_replacement(category));
  d.start_offset = start;
  d.end_offset = end;
  d.confidence = confidence;
  d.page = page;
  d.category = category;
  return d;
}

// Group `g` trimmed of White_Space: its start stays the group's start and its
// length is the trimmed length.
std::pair<std::size_t, std::size_t> trimmed_group(std::string_view text, const RegexMatch& m, std::uint32_t g) {
  const std::string_view group = slice(text, m.start(g), m.end(g));
  const std::string_view trimmed = trim_white_space(group);
  return {m.start(g), m.start(g) + trimmed.size()};
}

}  // namespace


HeuristicScanner HeuristicScanner::create() {
  const SharedScannerData& d = shared_data();
  HeuristicScanner s;
  // Raw, non-owning pointers; the unique owners stay in SharedScannerData.
  s.name_role_re = d.name_role.get();
  s.name_percent_re = d.name_percent.get();
  s.line_name_re = d.line_name.get();
  s.company_suffix_re = d.company_suffix.get();
  s.company_after_word_re = d.company_after_word.get();
  s.company_percent_re = d.company_percent.get();
  s.pt_representative_re = d.pt_representative.get();
  s.pt_street_address_re = d.pt_street_address.get();
  s.company_suffix_lead = d.company_suffix_lead.get();
  s.company_after_word_lead = d.company_after_word_lead.get();
  s.company_percent_lead = d.company_percent_lead.get();
  s.name_role_lead = d.name_role_lead.get();
  s.name_percent_lead = d.name_percent_lead.get();
  // Bundles the anchored address pattern with the three street patterns for
  // for_each_street_address. pt_street_address_re is not searched as a pass of its own.
  s.street = {d.pt_street_address.get(), d.street.get(), d.from_street.get(), d.street_extent.get()};
  s.non_name_phrases = &d.non_name_phrases;
  s.stop_words = &d.stop_words;
  s.company_suffixes = &d.company_suffixes;
  s.business_words = &d.business_words;
  return s;
}

// Returns false only for a word equal to an entry of NAME_PARTICLES after lower-casing. Any other
// word counts as a name word.
bool is_not_name_particle(std::string_view word) {
  bool ascii = true;
  for (char c : word) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // Lower-casing keeps the length of ASCII text, and no particle is longer
    // than three letters.
    if (word.size() > 3) return true;
    char lower[3];
    for (std::size_t i = 0; i < word.size(); ++i) {
      const char c = word[i];
      // ASCII words are lower-cased in a stack buffer. Only non-ASCII words go through to_lower,
      // which builds a string.
      lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view lv(lower, word.size());
    for (std::string_view p : NAME_PARTICLES) {
      if (lv == p) return false;
    }
    return true;
  }
  const std::string lower = to_lower(word);
  for (std::string_view p : NAME_PARTICLES) {
    if (lower == p) return false;
  }
  return true;
}

// A text is not a name when it equals a listed phrase exactly (case-sensitive), when every word is
// a stop word, or when its lower-cased form contains any listed fragment.
bool is_non_name(const HeuristicScanner& scanner, std::string_view text) {
  if (scanner.non_name_phrases->count(text) != 0) return true;
  const std::vector<std::string_view> words = words_of(text);
  bool all_stop = true;
  for (std::string_view w : words) {
    if (scanner.stop_words->count(w) == 0) {
      all_stop = false;
      break;
    }
  }
  if (all_stop) return true;  // also a text without words
  return contains_any(to_lower(text), NON_NAME_FRAGMENTS);
}

void add_person_name(const HeuristicScanner& scanner, std::string_view text, std::uint64_t start,
                     std::uint64_t end, std::uint32_t page, double confidence, std::vector<Detection>& findings,
                     SpanIndex& spans) {
  // Checks run in this order: a line break, overlap with an accepted span, a non-name text, then
  // any company-suffix word. Particles are skipped; every other word must have at least two bytes
  // and a capital first letter. At least two such words are needed, so a single capitalised word
  // between particles is rejected.
  if (has_line_break(text)) return;
  if (spans.overlaps(start, end)) return;
  if (is_non_name(scanner, text)) return;
  const std::vector<std::string_view> words = words_of(text);
  if (any_word_in(words, *scanner.company_suffixes)) return;
  std::size_t name_words = 0;
  for (std::string_view w : words) {
    if (!is_not_name_particle(w)) continue;
    // size() counts bytes, so a single letter such as É, two bytes in UTF-8, passes the length
    // test.
    if (w.size() < 2 || !has_capital_first(w)) return;
    ++name_words;
  }
  if (name_words < 2) return;
  // The span is recorded with the finding, so later passes cannot overlap it.
  spans.add(start, end);
  findings.push_back(make_finding(text, start, end, page, PiiCategory::PersonName, confidence));
}

void add_company_or_address(std::string_view text, std::uint64_t start, std::uint64_t end, std::uint32_t page,
                            PiiCategory category, double confidence, std::vector<Detection>& findings,
                            SpanIndex& spans) {
  if (has_line_break(text)) return;
  // Serves companies and addresses alike. The text is rejected, ignoring case, when it contains
  // restated, amended or agreement, or when it starts with liability.
  const std::string lower = to_lower(text);
  const std::string_view lv = lower;
  if (lv.find("restated") != std::string_view::npos || lv.find("amended") != std::string_view::npos ||
      lv.find("agreement") != std::string_view::npos || lv.starts_with("liability")) {
    return;
  }
  if (spans.overlaps(start, end)) return;
  spans.add(start, end);
  findings.push_back(make_finding(text, start, end, page, category, confidence));
}

std::vector<Detection> HeuristicScanner::scan_checked(std::string_view text, std::uint32_t page,
                                                      const TakenSpans& taken, MatchScratch& scratch) const {
  // Seeded with the caller's taken spans; detect_page passes the regex layer's, so no heuristic
  // finding overlaps a regex finding.
  SpanIndex spans(taken);
  std::vector<Detection> findings;
  // Names and companies are sparser than the rule patterns' finds; room
  // never written costs no memory.
  findings.reserve(std::min<std::size_t>(text.size() / 128, 1 << 18) + 8);
  advise_huge_pages(findings.data(), findings.capacity() * sizeof(Detection));
  const HeuristicScanner& self = *this;
  // Computed once and shared by the five passes that search run by run.
  const RunStretches stretches = find_run_stretches(text);

  // 1. Capitalised words with a company suffix.
  for_each_match_after_runs(*company_suffix_re, *company_suffix_lead, text, stretches, scratch, [&](const RegexMatch& m) {
    const std::size_t s = m.start(1);
    const std::size_t e = m.end(2);
    // The finding spans from the start of group 1 to the end of group 2. A span shorter than four
    // bytes is skipped.
    if (e - s < 4) return true;
    add_company_or_address(slice(text, s, e), s, e, page, PiiCategory::CompanyName, 0.9, findings, spans);
    return true;
  });

  // 2. Company with a share percentage.
  for_each_match_after_runs(*company_percent_re, *company_percent_lead, text, stretches, scratch, [&](const RegexMatch& m) {
    const auto [s, e] = trimmed_group(text, m, 1);
    const std::string_view candidate = slice(text, s, e);
    // A percentage alone is not enough: the trimmed group must also contain a company-suffix word.
    if (any_word_in(words_of(candidate), *company_suffixes)) {
      add_company_or_address(candidate, s, e, page, PiiCategory::CompanyName, 0.9, findings, spans);
    }
    return true;
  });

  // 3. Company named after "of", "by", "with", ...
  for_each_match_after_runs(*company_after_word_re, *company_after_word_lead, text, stretches, scratch, [&](const RegexMatch& m) {
    const std::string_view candidate = slice(text, m.start(1), m.end(1));
    const std::string lower = to_lower(candidate);
    // Here liability is rejected anywhere in the candidate, not only as a prefix as in
    // add_company_or_address.
    for (std::string_view w : {"restated", "amended", "liability", "agreement"}) {
      if (lower.find(w) != std::string::npos) return true;
    }
    add_company_or_address(candidate, m.start(1), m.end(1), page, PiiCategory::CompanyName, 0.88, findings, spans);
    return true;
  });

  // 4.-6. Names before a role, before a percentage, after a Portuguese phrase.
  const auto name_pass = [&](double confidence) {
    // Captures confidence by value and the rest by reference. The callbacks run only inside
    // scan_checked, while those locals still exist.
    return [&, confidence](const RegexMatch& m) {
      add_person_name(self, slice(text, m.start(1), m.end(1)), m.start(1), m.end(1), page, confidence, findings,
                      spans);
      return true;
    };
  };
  // The name passes run after the three company passes, so a company already taken blocks any
  // overlapping name.
  for_each_match_after_runs(*name_role_re, *name_role_lead, text, stretches, scratch, name_pass(0.92));
  for_each_match_after_runs(*name_percent_re, *name_percent_lead, text, stretches, scratch, name_pass(0.9));
  // pt_representative is searched over the whole text rather than run by run.
  for_each_match(*pt_representative_re, text, scratch, name_pass(0.92));

  // 7. Portuguese street address.
  for_each_street_address(street, text, scratch, [&](const RegexMatch& m) {
    add_company_or_address(slice(text, m.start(1), m.end(1)), m.start(1), m.end(1), page, PiiCategory::Address,
                           0.88, findings, spans);
    return true;
  });

  // 8. The first run of capitalised words on a line.
  for_each_match(*line_name_re, text, scratch, [&](const RegexMatch& m) {
    // The overlap check below uses the untrimmed group, while the finding uses the trimmed range.
    const auto [s, e] = trimmed_group(text, m, 1);
    const std::string_view candidate = slice(text, s, e);
    if (has_line_break(candidate) || spans.overlaps(m.start(1), m.end(1))) return true;
    const std::vector<std::string_view> words = words_of(candidate);
    // A line containing a business or suffix word becomes a company at the lowest company
    // confidence, 0.8, and is not tried as a name.
    if (any_word_in(words, *business_words) || any_word_in(words, *company_suffixes)) {
      add_company_or_address(candidate, s, e, page, PiiCategory::CompanyName, 0.8, findings, spans);
      return true;
    }
    std::size_t name_words = 0;
    bool stop_word = false;
    for (std::string_view w : words) {
      if (!is_not_name_particle(w)) continue;
      // Stricter than add_person_name: each name word also needs a lower-case tail. For example,
      // JOHN SMITH fails at the O.
      if (w.size() < 2 || !has_capital_first(w) || !has_name_tail(w)) return true;
      ++name_words;
      if (stop_words->count(w) != 0) stop_word = true;
    }
    if (name_words < 2) return true;
    // A candidate holding a stop word is kept only when a context keyword lies within the window
    // around it; otherwise it must not read as a non-name. add_person_name then applies its own
    // checks, is_non_name among them.
    const bool passes = stop_word ? keyword_nearby(text, s, e) : !is_non_name(self, candidate);
    if (passes) add_person_name(self, candidate, s, e, page, 0.75, findings, spans);
    return true;
  });

  return findings;
}

std::vector<Detection> HeuristicScanner::scan(std::string_view text, std::uint32_t page,
                                              const TakenSpans& taken) const {
  // A standalone entry that prepares the text and uses fresh scratch space. scan_checked expects
  // the text already prepared and the caller's scratch.
  const ScanText scan_text = prepare_scan_text(text);
  MatchScratch scratch;
  std::vector<Detection> findings = scan_checked(scan_text.view(), page, taken, scratch);
  // The findings' original_text was copied from the prepared text, so it is restored from the real
  // text when the two differ.
  if (!scan_text.valid) restore_original_text(findings, text);
  return findings;
}

}  // namespace tarnel
