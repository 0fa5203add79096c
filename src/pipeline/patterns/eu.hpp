// The European pattern set: value-added-tax numbers.
#pragma once

#include <vector>

#include "pipeline/patterns/pii_pattern.hpp"

namespace tarnel {

// A new list of the set's patterns in their fixed order. The patterns are
// compiled on the first call in the process and shared after it.
std::vector<PiiPattern> eu_patterns();

}  // namespace tarnel
