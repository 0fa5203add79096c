#include "pipeline/ordering.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tarnel {

namespace {

// Sorts (key, position) pairs, positions breaking ties (which makes the sort
// stable), then moves each finding once: a finding is large, its key small.
template <typename Before>
void sort_by_key(std::vector<Detection>& detections, Before before) {
  if (detections.size() < 2) return;
  std::vector<std::pair<std::uint64_t, std::size_t>> keys;
  keys.reserve(detections.size());
  for (std::size_t i = 0; i < detections.size(); ++i) keys.emplace_back(detections[i].start_offset, i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return before(a.first, b.first);
    return a.second < b.second;
  });
  std::vector<Detection> sorted;
  sorted.reserve(detections.size());
  for (const auto& key : keys) sorted.push_back(std::move(detections[key.second]));
  detections = std::move(sorted);
}

}  // namespace

void sort_by_start(std::vector<Detection>& detections) {
  sort_by_key(detections, [](std::uint64_t a, std::uint64_t b) { return a < b; });
}

void sort_by_start_desc(std::vector<Detection>& detections) {
  sort_by_key(detections, [](std::uint64_t a, std::uint64_t b) { return a > b; });
}

}  // namespace tarnel
