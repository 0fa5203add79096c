#include "pipeline/ordering.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tarnel {

namespace {

// Sorts (key, position) pairs, positions breaking ties (which makes the sort
// stable), then moves each finding once along the cycles of the
// permutation: a finding is large, its key small. A list already in order
// (the usual case) is left as it is, and the key buffer is kept by the
// thread for the next page, so a page of thousands of findings allocates
// nothing here.
template <typename Before>
void sort_by_key(std::vector<Detection>& detections, Before before) {
  const std::size_t n = detections.size();
  if (n < 2) return;
  std::size_t first_out = 1;
  while (first_out < n && !before(detections[first_out].start_offset, detections[first_out - 1].start_offset)) {
    ++first_out;
  }
  if (first_out == n) return;
  thread_local std::vector<std::pair<std::uint64_t, std::size_t>> keys;
  keys.clear();
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) keys.emplace_back(detections[i].start_offset, i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return before(a.first, b.first);
    return a.second < b.second;
  });
  // Place i takes the finding from keys[i].second; a placed entry is marked
  // with its own index.
  for (std::size_t i = 0; i < n; ++i) {
    if (keys[i].second == i) continue;
    Detection held = std::move(detections[i]);
    std::size_t j = i;
    for (;;) {
      const std::size_t from = keys[j].second;
      keys[j].second = j;
      if (from == i) {
        detections[j] = std::move(held);
        break;
      }
      detections[j] = std::move(detections[from]);
      j = from;
    }
  }
}

}  // namespace

void sort_by_start(std::vector<Detection>& detections) {
  sort_by_key(detections, [](std::uint64_t a, std::uint64_t b) { return a < b; });
}

void sort_by_start_desc(std::vector<Detection>& detections) {
  sort_by_key(detections, [](std::uint64_t a, std::uint64_t b) { return a > b; });
}

}  // namespace tarnel
