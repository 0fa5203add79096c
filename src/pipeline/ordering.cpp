#include "pipeline/ordering.hpp"

#include <algorithm>

namespace tarnel {

void sort_by_start(std::vector<Detection>& detections) {
  std::stable_sort(detections.begin(), detections.end(),
                   [](const Detection& a, const Detection& b) { return a.start_offset < b.start_offset; });
}

void sort_by_start_desc(std::vector<Detection>& detections) {
  std::stable_sort(detections.begin(), detections.end(),
                   [](const Detection& a, const Detection& b) { return a.start_offset > b.start_offset; });
}

}  // namespace tarnel
