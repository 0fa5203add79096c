/*
 * Turns a set's static table into compiled regexes, and into a fresh PiiPattern list on each call.
 * The lists hold raw pointers into the compiled vector, so that vector must outlive them; the sets
 * keep it in a function-local static.
 */
#include "pipeline/patterns/pii_pattern.hpp"

namespace tarnel {

std::vector<RegexPtr> compile_pattern_table(std::span<const PatternSource> table) {
  std::vector<RegexPtr> compiled;
  compiled.reserve(table.size());
  // compile_fixed_regex aborts on a pattern that does not compile, so the result has exactly one
  // entry per table row.
  for (const PatternSource& entry : table) compiled.push_back(compile_fixed_regex(entry.pattern));
  return compiled;
}

std::vector<PiiPattern> pattern_list(std::span<const PatternSource> table, const std::vector<RegexPtr>& compiled) {
  std::vector<PiiPattern> list;
  list.reserve(table.size());
  // `compiled` must be index-aligned with `table`, as compile_pattern_table produces it.
  for (std::size_t i = 0; i < table.size(); ++i) list.push_back({compiled[i].get(), table[i].priority, table[i].category});
  return list;
}

}  // namespace tarnel
