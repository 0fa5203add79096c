/*
 * The German set: one TaxId pattern of ten digits, with optional white space after the second and
 * fifth. It is compiled once per process.
 */
#include "pipeline/patterns/de.hpp"

namespace tarnel {

namespace {

using enum PiiCategory;

constexpr PatternSource TABLE[] = {
    {R"re(\b\d{2}\s?\d{3}\s?\d{5}\b)re", 10, TaxId},
};

}  // namespace

std::vector<PiiPattern> de_patterns() {
  static const std::vector<RegexPtr> compiled = compile_pattern_table(TABLE);
  return pattern_list(TABLE, compiled);
}

}  // namespace tarnel
