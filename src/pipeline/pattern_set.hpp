// Assembling the regex patterns of a page from pattern-set codes.
#pragma once

#include <string>
#include <vector>

#include "pipeline/patterns/pii_pattern.hpp"

namespace tarnel {

// Patterns in the order in which the regex layer runs them.
struct PatternSet {
  std::vector<PiiPattern> patterns;
};

// The global patterns, then for each code that is exactly "us", "eu", "br" or
// "de" that set's patterns (a code named twice adds its set twice; any other
// code, "global" included, adds nothing), sorted by priority descending.
PatternSet build_pattern_set(const std::vector<std::string>& codes);

// Stable sort by priority, highest first.
void sort_by_priority_desc(std::vector<PiiPattern>& patterns);

}  // namespace tarnel
