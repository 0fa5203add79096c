#include "pipeline/spans.hpp"

#include <algorithm>

#include "pipeline/types.hpp"

namespace tarnel {

bool overlaps_any(const TakenSpans& spans, std::uint64_t start, std::uint64_t end) {
  for (const TakenSpan& span : spans) {
    if (spans_overlap(start, end, span.first, span.second)) return true;
  }
  return false;
}

SpanIndex::SpanIndex(const TakenSpans& spans) {
  in_order_.reserve(spans.size());
  for (const TakenSpan& s : spans) add(s.first, s.second);
}

bool SpanIndex::overlaps(std::uint64_t start, std::uint64_t end) const {
  if (overlaps_any(reversed_, start, end)) return true;
  // An empty span [p, p) overlaps exactly when start < p < end.
  const auto point = points_.upper_bound(start);
  if (point != points_.end() && *point < end) return true;
  // The ranges of each list are sorted by start and do not overlap, so their
  // ends rise too: of those starting before `end`, the last one reaches
  // furthest.
  auto flat = std::lower_bound(in_order_.begin(), in_order_.end(), end,
                               [](const TakenSpan& span, std::uint64_t e) { return span.first < e; });
  if (flat != in_order_.begin() && start < std::prev(flat)->second) return true;
  auto it = ranges_.lower_bound(end);
  if (it == ranges_.begin()) return false;
  --it;
  return start < it->second;
}

void SpanIndex::add(std::uint64_t start, std::uint64_t end) {
  if (start == end) {
    points_.insert(start);
    return;
  }
  if (start > end) {
    reversed_.emplace_back(start, end);
    return;
  }
  if (in_order_.empty() || in_order_.back().second <= start) {
    in_order_.emplace_back(start, end);
    return;
  }
  // Merge every range of the tree that overlaps the new one (touching ranges stay apart,
  // so that the answer for every span stays that of the separate spans).
  auto it = ranges_.lower_bound(end);
  while (it != ranges_.begin()) {
    auto prev = std::prev(it);
    if (!spans_overlap(start, end, prev->first, prev->second)) break;
    start = std::min(start, prev->first);
    end = std::max(end, prev->second);
    it = ranges_.erase(prev);
  }
  ranges_[start] = end;
}

}  // namespace tarnel
