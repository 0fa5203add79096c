// From the model's logits to the accepted spans of one chunk: layout check,
// sigmoid and threshold in 32-bit float, ordering by score and the greedy
// choice of spans that share no word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace tarnel {

// One scored span of a chunk; words start_word..end_word, both inclusive.
struct SpanCandidate {
  std::string_view label;  // text of an entry of GLINER_LABELS
  std::size_t label_index = 0;
  std::size_t start_word = 0;
  std::size_t end_word = 0;
  float score = 0.0f;
};

// 1 / (exp(-logit) + 1) in 32-bit float.
float span_sigmoid(float logit);

// Candidates at or above the threshold, in span order (word, then width, then
// label), read from logits of shape [b, 12·W, 10] or [b, W, 12, 10] (b >= 1,
// only entry 0 read). `span_mask` applies to the three-dimensional layout.
// Any other shape fails with the unexpected-shape message.
Result<std::vector<SpanCandidate>> collect_candidates(std::span<const std::int64_t> shape,
                                                      std::span<const float> logits,
                                                      std::span<const std::int64_t> span_mask, std::size_t words);

// Stable sort by score, highest first, then keep each candidate that shares
// no word with one kept before it. Answers the kept ones in that order.
std::vector<SpanCandidate> select_greedy(std::vector<SpanCandidate> candidates);

}  // namespace tarnel
