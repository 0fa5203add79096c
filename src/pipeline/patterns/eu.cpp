/*
 * One TaxId pattern: two capital letters followed by eight to twelve digits, compiled on first
 * call and shared afterwards.
 */
#include "pipeline/patterns/eu.hpp"

namespace tarnel {

namespace {

using enum PiiCategory;

constexpr PatternSource TABLE[] = {
    {R"re(\b[A-Z]{2}\d{8,12}\b)re", 10, TaxId},
};

}  // namespace

std::vector<PiiPattern> eu_patterns() {
  static const std::vector<RegexPtr> compiled = compile_pattern_table(TABLE);
  return pattern_list(TABLE, compiled);
}

}  // namespace tarnel
