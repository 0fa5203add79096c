/*
 * The United States set: a three-two-four digit SocialSecurityNumber pattern and a two-seven digit
 * TaxId, both at priority 10. Both are compiled once, on the first call.
 */
#include "pipeline/patterns/us.hpp"

namespace tarnel {

namespace {

using enum PiiCategory;

constexpr PatternSource TABLE[] = {
    {R"re(\b\d{3}-\d{2}-\d{4}\b)re", 10, SocialSecurityNumber},
    {R"re(\b\d{2}-\d{7}\b)re", 10, TaxId},
};

}  // namespace

std::vector<PiiPattern> us_patterns() {
  static const std::vector<RegexPtr> compiled = compile_pattern_table(TABLE);
  return pattern_list(TABLE, compiled);
}

}  // namespace tarnel
