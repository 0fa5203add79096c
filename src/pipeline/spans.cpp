#include "pipeline/spans.hpp"

#include "pipeline/types.hpp"

namespace tarnel {

bool overlaps_any(const TakenSpans& spans, std::uint64_t start, std::uint64_t end) {
  for (const TakenSpan& span : spans) {
    if (spans_overlap(start, end, span.first, span.second)) return true;
  }
  return false;
}

}  // namespace tarnel
