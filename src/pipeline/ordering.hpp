// The orders of findings used in detection and redaction. Both sorts are
// stable: findings with the same start keep their relative order.
#pragma once

#include <vector>

#include "pipeline/types.hpp"

namespace tarnel {

// By start_offset ascending.
void sort_by_start(std::vector<Detection>& detections);

// By start_offset descending (replacements are applied furthest first).
void sort_by_start_desc(std::vector<Detection>& detections);

}  // namespace tarnel
