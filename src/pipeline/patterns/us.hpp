// The United States pattern set: social security and employer tax numbers.
#pragma once

#include <vector>

#include "pipeline/patterns/pii_pattern.hpp"

namespace tarnel {

// A new list of the set's patterns in their fixed order. The patterns are
// compiled on the first call in the process and shared after it.
std::vector<PiiPattern> us_patterns();

}  // namespace tarnel
