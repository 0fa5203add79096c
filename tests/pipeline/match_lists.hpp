// Every match of a pattern with the spans of all its groups, for comparing
// two forms of a pattern.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "pipeline/regex.hpp"

namespace tarnel::testing_support {

// (-1, -1) stands for a group that did not take part.
using MatchList = std::vector<std::vector<std::pair<std::size_t, std::size_t>>>;

inline std::vector<std::pair<std::size_t, std::size_t>> groups_of(const Regex& regex, const RegexMatch& m) {
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  for (std::uint32_t g = 0; g <= regex_capture_count(regex); ++g) {
    groups.push_back(m.matched(g) ? std::make_pair(m.start(g), m.end(g)) : std::make_pair(SIZE_MAX, SIZE_MAX));
  }
  return groups;
}

inline MatchList all_matches(const Regex& regex, std::string_view text, MatchScratch& scratch) {
  MatchList out;
  for_each_match(regex, text, scratch, [&](const RegexMatch& m) {
    out.push_back(groups_of(regex, m));
    return true;
  });
  return out;
}

}  // namespace tarnel::testing_support
