// Byte spans taken by findings on one page.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace tarnel {

// [first, second) in bytes; the same pair type as the model layer's ByteSpan.
using TakenSpan = std::pair<std::uint64_t, std::uint64_t>;
using TakenSpans = std::vector<TakenSpan>;

// True when [start, end) overlaps one of `spans` (touching is no overlap).
bool overlaps_any(const TakenSpans& spans, std::uint64_t start, std::uint64_t end);

// The spans taken so far, for overlap tests in logarithmic time: overlaps()
// answers what overlaps_any would answer over every span added. (A page can
// hold tens of thousands of findings.) Spans that come in order, as one
// pattern's matches and a sorted list of findings do, are appended to a flat
// list; only the others take a tree node each.
class SpanIndex {
 public:
  SpanIndex() = default;
  explicit SpanIndex(const TakenSpans& spans);

  bool overlaps(std::uint64_t start, std::uint64_t end) const;
  void add(std::uint64_t start, std::uint64_t end);

 private:
  TakenSpans in_order_;                            // non-empty, sorted, pairwise apart
  std::map<std::uint64_t, std::uint64_t> ranges_;  // non-empty, pairwise not overlapping
  std::set<std::uint64_t> points_;                 // empty spans [p, p)
  TakenSpans reversed_;                            // start > end: checked one by one
};

}  // namespace tarnel
