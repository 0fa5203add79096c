// The pattern set used on every page: contact details, card and account numbers, network addresses, amounts, dates and phone numbers.
#pragma once

#include <vector>

#include "pipeline/patterns/pii_pattern.hpp"

namespace tarnel {

// A new list of the set's patterns in their fixed order. The patterns are
// compiled on the first call in the process and shared after it.
std::vector<PiiPattern> global_patterns();

}  // namespace tarnel
