#include "pipeline/street_search.hpp"

#include <vector>

#include "platform/unicode/properties.hpp"
#include "platform/unicode/utf8.hpp"

namespace tarnel {

namespace {

// The start of the character that ends at `end` (end > 0).
std::size_t previous_char(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

// Where a match whose street type starts at `t` begins: the head "na",
// "à" or "na" with white space before it takes the match further left.
std::size_t head_start(std::string_view text, std::size_t t) {
  std::size_t ws = t;
  while (ws > 0) {
    const std::size_t start = previous_char(text, ws);
    const Utf8Char c = decode_utf8(text, start);
    if (start + c.length != ws || !is_white_space(c.code_point)) break;
    ws = start;
  }
  if (ws < t && ws >= 2 && text.substr(ws - 2, 2) == "na") return ws - 2;
  if (t >= 2 && (text.substr(t - 2, 2) == "na" || text.substr(t - 2, 2) == "\xC3\xA0")) return t - 2;
  return t;
}

std::size_t next_char(std::string_view text, std::size_t pos) {
  std::size_t next = pos + 1;
  while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
  return next;
}

}  // namespace

SearchEnd for_each_street_address(const StreetPatterns& patterns, std::string_view text, MatchScratch& scratch,
                                  const std::function<bool(const RegexMatch&)>& on_match) {
  // The tail of the last street type that failed: (name end, tail end].
  bool have_failed = false;
  std::size_t failed_name_end = 0, failed_tail_end = 0;
  std::size_t offset = 0;
  while (offset <= text.size()) {
    const MatchOnce street = match_once(*patterns.street, text, offset, false, scratch);
    if (street.result == MatchOnce::Result::NoMatch) return SearchEnd::Done;
    if (street.result == MatchOnce::Result::Failed) return SearchEnd::Failed;
    const std::size_t t = street.groups[0].first;
    const std::size_t name_end = street.groups[0].second;
    if (have_failed && name_end > failed_name_end && name_end <= failed_tail_end) {
      offset = next_char(text, t);
      continue;
    }
    // A match can only begin in the head before t; the search resumed at
    // `offset`, so the head may not reach further back.
    std::size_t p = head_start(text, t);
    if (p < offset) p = t;
    const MatchOnce rest = match_once(*patterns.from_street, text, t, true, scratch);
    if (rest.result == MatchOnce::Result::Failed) return SearchEnd::Failed;
    if (rest.result == MatchOnce::Result::NoMatch) {
      const MatchOnce extent = match_once(*patterns.extent, text, t, true, scratch);
      if (extent.result == MatchOnce::Result::Failed) return SearchEnd::Failed;
      if (extent.result == MatchOnce::Result::Match && extent.groups.size() > 1) {
        have_failed = true;
        failed_name_end = extent.groups[1].first;
        failed_tail_end = extent.groups[1].second;
      }
      offset = next_char(text, t);
      continue;
    }
    MatchOnce full = match_once(*patterns.full, text, p, true, scratch);
    if (full.result == MatchOnce::Result::Failed) return SearchEnd::Failed;
    if (full.result == MatchOnce::Result::NoMatch) full = match_once(*patterns.full, text, t, true, scratch);
    if (full.result != MatchOnce::Result::Match) return SearchEnd::Failed;
    std::vector<std::size_t> ovector;
    for (const auto& g : full.groups) {
      ovector.push_back(g.first);
      ovector.push_back(g.second);
    }
    if (!on_match(RegexMatch(ovector.data(), static_cast<std::uint32_t>(full.groups.size())))) return SearchEnd::Done;
    const std::size_t e = full.groups[0].second;
    offset = e > full.groups[0].first ? e : next_char(text, e);
  }
  return SearchEnd::Done;
}

}  // namespace tarnel
