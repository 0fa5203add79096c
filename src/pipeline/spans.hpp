// Byte spans taken by findings on one page.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace tarnel {

// [first, second) in bytes; the same pair type as the model layer's ByteSpan.
using TakenSpan = std::pair<std::uint64_t, std::uint64_t>;
using TakenSpans = std::vector<TakenSpan>;

// True when [start, end) overlaps one of `spans` (touching is no overlap).
bool overlaps_any(const TakenSpans& spans, std::uint64_t start, std::uint64_t end);

}  // namespace tarnel
