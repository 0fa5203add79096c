#include "pipeline/regex_layer.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "pipeline/scan_text.hpp"
#include "platform/base/allocator.hpp"
#include "platform/base/uuid.hpp"

namespace tarnel {

namespace {

std::size_t ascii_digit_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (c >= '0' && c <= '9') ? 1 : 0;
  return n;
}

// The most findings a page's lists make room for before the first is found.
constexpr std::size_t MAX_ROOM = 1 << 20;

// A match taken by a pattern: its span and the pattern's place in the set.
struct Taken {
  std::size_t start, end;
  std::size_t pattern;
};

// Whether [s, e) overlaps a span of `spans`: sorted, non-empty, pairwise
// apart, so their ends rise with their starts.
bool overlaps_sorted(const std::vector<Taken>& spans, std::size_t s, std::size_t e) {
  auto after = std::lower_bound(spans.begin(), spans.end(), e,
                                [](const Taken& span, std::size_t end) { return span.start < end; });
  return after != spans.begin() && s < std::prev(after)->end;
}

}  // namespace

std::vector<Detection> run_regex_layer_checked(const PatternSet& set, std::string_view text, std::uint32_t page,
                                               MatchScratch& scratch) {
  // The matches taken by the patterns before this one, and this pattern's
  // own: its matches come in order and apart, so they stay a sorted list,
  // merged into the others once the pattern is done. The findings are made
  // at the end, already in order of their start: a page of tens of
  // thousands of findings is neither sorted nor searched through a tree.
  std::vector<Taken> taken, added, merged;
  // As for the findings below: room for one every 32 bytes, up to a
  // million (beyond that the lists grow as they must).
  const std::size_t room = std::min<std::size_t>(text.size() / 32, MAX_ROOM) + 8;
  for (std::vector<Taken>* list : {&taken, &added, &merged}) {
    list->reserve(room);
    advise_huge_pages(list->data(), list->capacity() * sizeof(Taken));
  }
  const TextDigits digits = text_digits(text, scratch);
  for (std::size_t k = 0; k < set.patterns.size(); ++k) {
    const PiiPattern& pattern = set.patterns[k];
    added.clear();
    for_each_match(*pattern.regex, text, scratch, [&](const RegexMatch& m) {
      const std::size_t s = m.start();
      const std::size_t e = m.end();
      if (e - s < MIN_MATCH_BYTES) return true;
      const std::string_view matched = text.substr(s, e - s);
      if (pattern.category == PiiCategory::PhoneNumber && ascii_digit_count(matched) < MIN_PHONE_DIGITS) return true;
      if ((!added.empty() && s < added.back().end) || overlaps_sorted(taken, s, e)) return true;
      added.push_back({s, e, k});
      return true;
    }, digits);
    if (added.empty()) continue;
    merged.clear();
    std::merge(taken.begin(), taken.end(), added.begin(), added.end(), std::back_inserter(merged),
               [](const Taken& a, const Taken& b) { return a.start < b.start; });
    taken.swap(merged);
  }

  std::vector<Detection> findings;
  // Room for the heuristic layer's findings too (dense pages hold one every
  // 40 bytes or so), which detect_page merges in: room never
  // written costs no memory.
  findings.reserve(std::max(taken.size(), room));
  advise_huge_pages(findings.data(), findings.capacity() * sizeof(Detection));
  for (const Taken& t : taken) {
    const PiiPattern& pattern = set.patterns[t.pattern];
    Detection d;
    d.id = uuid_v4();
    d.original_text.assign(text.substr(t.start, t.end - t.start));
    d.detection_layer = "regex";
    d.replacement.assign(default_replacement(pattern.category));
    d.start_offset = t.start;
    d.end_offset = t.end;
    d.confidence = REGEX_CONFIDENCE;
    d.page = page;
    d.category = pattern.category;
    findings.push_back(std::move(d));
  }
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
