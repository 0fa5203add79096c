// One detection pattern of a pattern set, and the table form in which each
// set lists its patterns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pipeline/regex.hpp"
#include "pipeline/types.hpp"

namespace tarnel {

struct PiiPattern {
  const Regex* regex = nullptr;  // compiled once per process, never freed
  std::uint8_t priority = 0;     // higher runs first and wins overlaps
  PiiCategory category = PiiCategory::PersonName;
};

// One entry of a set's table: the pattern text as written, its priority and
// its category.
struct PatternSource {
  const char* pattern;
  std::uint8_t priority;
  PiiCategory category;
};

// The compiled patterns of a table, in table order (compile_fixed_regex).
std::vector<RegexPtr> compile_pattern_table(std::span<const PatternSource> table);

// A new list of the table's entries with their compiled patterns.
std::vector<PiiPattern> pattern_list(std::span<const PatternSource> table, const std::vector<RegexPtr>& compiled);

}  // namespace tarnel
