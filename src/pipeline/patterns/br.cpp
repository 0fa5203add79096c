/*
 * The Brazilian set: three digit-layout patterns, two TaxId or NationalId at priority 10 and one
 * Address at 7. They are compiled on first call and shared afterwards.
 */
#include "pipeline/patterns/br.hpp"

namespace tarnel {

namespace {

using enum PiiCategory;

constexpr PatternSource TABLE[] = {
    {R"re(\b\d{3}\.\d{3}\.\d{3}-\d{2}\b)re", 10, NationalId},
    {R"re(\b\d{2}\.\d{3}\.\d{3}/\d{4}-\d{2}\b)re", 10, TaxId},
    {R"re(\b\d{5}-\d{3}\b)re", 7, Address},
};

}  // namespace

std::vector<PiiPattern> br_patterns() {
  static const std::vector<RegexPtr> compiled = compile_pattern_table(TABLE);
  return pattern_list(TABLE, compiled);
}

}  // namespace tarnel
