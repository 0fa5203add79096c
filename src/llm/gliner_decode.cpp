/*
 * Turns one chunk's span logits into accepted spans. collect_candidates checks the output layout,
 * scores each valid span against each label and keeps those at or above SPAN_THRESHOLD.
 * select_greedy then orders those candidates by score and keeps only spans that share no word.
 */
#include "llm/gliner_decode.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <string>

#include "llm/gliner_labels.hpp"

namespace tarnel {

// With a large negative logit, exp overflows to infinity and the result is 0 rather than NaN.
float span_sigmoid(float logit) { return 1.0f / (std::exp(-logit) + 1.0f); }

namespace {

std::string shape_text(std::span<const std::int64_t> shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

// The span covers words i..i+k, so it is k+1 words wide. Each label in the row that reaches the
// threshold yields its own candidate.
void score_span(std::span<const float> row, std::size_t i, std::size_t k, std::vector<SpanCandidate>& out) {
  for (std::size_t l = 0; l < GLINER_LABEL_COUNT; ++l) {
    if (row[l] < -1.0f) continue;  // scores below 0.27: no need for exp
    const float score = span_sigmoid(row[l]);
    // NaN fails this comparison, so it is never kept.
    if (score >= SPAN_THRESHOLD) out.push_back({GLINER_LABELS[l].text, l, i, i + k, score});
  }
}

}  // namespace

Result<std::vector<SpanCandidate>> collect_candidates(std::span<const std::int64_t> shape,
                                                      std::span<const float> logits,
                                                      std::span<const std::int64_t> span_mask, std::size_t words) {
  const auto W = static_cast<std::int64_t>(words);
  const auto K = static_cast<std::int64_t>(MAX_SPAN_WIDTH);
  const auto Lb = static_cast<std::int64_t>(GLINER_LABEL_COUNT);
  // In entry 0, both layouts put the logit of word i, width k, label l at the flat offset (i·12 +
  // k)·10 + l, so one loop reads either layout.
  const bool four = shape.size() == 4 && shape[0] >= 1 && shape[1] == W && shape[2] == K && shape[3] == Lb;
  const bool three = shape.size() == 3 && shape[0] >= 1 && shape[1] == W * K && shape[2] == Lb;
  // For example, 3 words need 3·12·10 = 360 floats; a shorter buffer fails the same way a wrong
  // shape does.
  const std::size_t per_entry = words * MAX_SPAN_WIDTH * GLINER_LABEL_COUNT;
  if ((!four && !three) || logits.size() < per_entry) {
    return fail("unexpected logits shape " + shape_text(shape) + "; expected [1," + std::to_string(W) + "," +
                std::to_string(K) + "," + std::to_string(Lb) + "] or [1," + std::to_string(W * K) + "," +
                std::to_string(Lb) + "]");
  }
  std::vector<SpanCandidate> out;
  for (std::size_t i = 0; i < words; ++i) {
    for (std::size_t k = 0; k < MAX_SPAN_WIDTH; ++k) {
      const std::size_t s = i * MAX_SPAN_WIDTH + k;
      // In the flat layout the mask decides, and a slot past the mask's end counts as invalid.
      // Otherwise a span must end inside the chunk: with 3 words, i = 2 allows only k = 0.
      const bool valid = three ? (s < span_mask.size() && span_mask[s] == 1) : (i + k < words);
      if (!valid) continue;
      score_span(logits.subspan(s * GLINER_LABEL_COUNT, GLINER_LABEL_COUNT), i, k, out);
    }
  }
  return out;
}

std::vector<SpanCandidate> select_greedy(std::vector<SpanCandidate> candidates) {
  // Stable order by score, highest first. Scores are positive floats, whose
  // bit patterns order like the values: an LSD radix sort on the inverted
  // bits is stable and avoids the branchy compares of a comparison sort.
  const std::size_t n = candidates.size();
  std::vector<std::uint32_t> order(n), spare(n), keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &candidates[i].score, sizeof bits);
    keys[i] = ~bits;
    order[i] = static_cast<std::uint32_t>(i);
  }
  // Four passes of one byte each, least significant byte first. Buckets are counted one slot up,
  // so the prefix sums give each bucket's start. Scattering in the current order keeps ties in
  // candidate order.
  for (int shift = 0; shift < 32; shift += 8) {
    std::array<std::size_t, 257> count{};
    for (std::uint32_t at : order) ++count[((keys[at] >> shift) & 0xFF) + 1];
    for (std::size_t b = 1; b < count.size(); ++b) count[b] += count[b - 1];
    for (std::uint32_t at : order) spare[count[(keys[at] >> shift) & 0xFF]++] = at;
    order.swap(spare);
  }
  // A word taken by a kept span blocks every later span over it.
  std::size_t words = 0;
  // One slot per word, up to the furthest end_word; with no candidates, taken stays empty and
  // nothing is kept.
  for (const SpanCandidate& c : candidates) words = std::max(words, c.end_word + 1);
  std::vector<bool> taken(words, false);
  std::vector<SpanCandidate> kept;
  for (std::uint32_t at : order) {
    const SpanCandidate& c = candidates[at];
    bool shares = false;
    // Any taken word drops the candidate, so the higher score wins every overlap, even against a
    // different label.
    for (std::size_t w = c.start_word; w <= c.end_word && !shares; ++w) shares = taken[w];
    if (shares) continue;
    for (std::size_t w = c.start_word; w <= c.end_word; ++w) taken[w] = true;
    kept.push_back(c);
  }
  return kept;
}

}  // namespace tarnel
