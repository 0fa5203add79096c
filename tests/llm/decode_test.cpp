/*
 * Tests GLiNER output decoding. collect_candidates turns a logits tensor plus a span mask into
 * scored candidates, and select_greedy picks non-overlapping spans in score order. The Logits
 * helper fills one or more batch entries with -10, so only cells a test raises can reach the 0.5
 * score threshold. It builds the matching mask and decodes either through the four-dimensional [b,
 * W, 12, 10] shape or the flat [1, W*12, 10] one. The cases cover threshold rounding, masked
 * spans, refused shapes, batch handling and tie order.
 */
#include "llm/gliner_decode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <algorithm>
#include <vector>

#include "llm/gliner_labels.hpp"

namespace tarnel {
namespace {

// collect4 and collect3 write 12 and 10 into their shapes literally while sizing data with K and
// L, so these tests rely on the two constants having those values.
constexpr std::size_t K = MAX_SPAN_WIDTH, L = GLINER_LABEL_COUNT;

// Logits of a [b, W, 12, 10] output, all far below the threshold.
struct Logits {
  std::size_t words;
  std::vector<float> data;
  Logits(std::size_t w, std::size_t batch = 1) : words(w), data(batch * w * K * L, -10.0f) {}
  float& at(std::size_t i, std::size_t k, std::size_t l, std::size_t b = 0) {
    // Row-major by batch entry, word, width, then label. With 3 words, (2, 1, 0) in entry 0 sits
    // at (2*12 + 1)*10 = 250.
    return data[b * words * K * L + (i * K + k) * L + l];
  }
  std::vector<std::int64_t> mask() const {
    std::vector<std::int64_t> m;
    for (std::size_t i = 0; i < words; ++i)
      for (std::size_t k = 0; k < K; ++k) m.push_back(i + k < words ? 1 : 0);
    return m;
  }
  Result<std::vector<SpanCandidate>> collect4(std::int64_t batch = 1) const {
    const std::vector<std::int64_t> shape{batch, static_cast<std::int64_t>(words), 12, 10};
    // The mask covers one entry only, whatever the batch size in the shape.
    return collect_candidates(shape, data, mask(), words);
  }
  Result<std::vector<SpanCandidate>> collect3() const {
    const std::vector<std::int64_t> shape{1, static_cast<std::int64_t>(words * K), 10};
    return collect_candidates(shape, data, mask(), words);
  }
};

TEST(GlinerDecode, ThresholdIsInclusiveInSingleFloat) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    float logit;
    bool kept;
  };
  // -1e-8 rounds to a score of exactly 0.5 in 32-bit float (in double it
  // would fall just below).
  const Case cases[] = {{0.0f, true}, {-1e-8f, true}, {-1e-6f, false}, {1e-6f, true},
                        {nan, false}, {-inf, false},  {inf, true},     {-nan, false}};
  for (const Case& c : cases) {
    Logits lg(1);
    // A single raised cell on the one-word span. The cases show NaN and -inf are dropped, while
    // +inf and exact 0 are kept.
    lg.at(0, 0, 4) = c.logit;
    auto got = lg.collect4();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->size(), c.kept ? 1u : 0u) << "logit " << c.logit;
  }
  EXPECT_EQ(span_sigmoid(0.0f), 0.5f);
}

TEST(GlinerDecode, SpansPastTheLastWordAreNeverRead) {
  Logits lg(3);
  lg.at(2, 1, 0) = 5.0f;  // words 2..3: past the end
  lg.at(1, 1, 0) = 5.0f;  // words 1..2: valid
  for (auto got : {lg.collect4(), lg.collect3()}) {
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].start_word, 1u);
    EXPECT_EQ((*got)[0].end_word, 2u);
    // Label index 0 decodes to "person".
    EXPECT_EQ((*got)[0].label, "person");
  }
}

TEST(GlinerDecode, BothLayoutsAgreeAndOnlyBatchEntryZeroCounts) {
  Logits lg(4, 2);
  lg.at(0, 1, 5) = 2.0f;
  lg.at(3, 0, 9) = 1.0f;
  // Entry 1 gets logits far above the threshold. It must contribute nothing, so the flat decode of
  // entry 0 alone must give the same two candidates with bit-identical scores.
  for (std::size_t i = 0; i < 4; ++i) lg.at(i, 0, 0, 1) = 9.0f;  // entry 1 only
  auto four = lg.collect4(2);
  Logits first(4);
  first.at(0, 1, 5) = 2.0f;
  first.at(3, 0, 9) = 1.0f;
  auto three = first.collect3();
  ASSERT_TRUE(four.ok() && three.ok());
  ASSERT_EQ(four->size(), 2u);
  ASSERT_EQ(three->size(), 2u);
  for (std::size_t j = 0; j < 2; ++j) {
    EXPECT_EQ((*four)[j].start_word, (*three)[j].start_word);
    EXPECT_EQ((*four)[j].end_word, (*three)[j].end_word);
    EXPECT_EQ((*four)[j].label, (*three)[j].label);
    EXPECT_EQ((*four)[j].score, (*three)[j].score);
  }
  // Candidates come out word by word: word 0 with label 5 before word 3 with label 9.
  EXPECT_EQ((*four)[0].label, "company");
  EXPECT_EQ((*four)[1].label, "medical record number");
}

TEST(GlinerDecode, UnexpectedShapesAreRefusedWithTheirDimensions) {
  const std::vector<float> data(50 * 12 * 10, 0.0f);
  const std::vector<std::int64_t> mask(600, 1);
  struct Case {
    std::vector<std::int64_t> shape;
    std::string message;
  };
  // Each refused shape differs from an accepted one in word count, rank, batch or label count.
  // Each message prints the shape as given, and the expected shapes use the 50 words passed in.
  const Case cases[] = {
      {{1, 7, 10}, "unexpected logits shape [1, 7, 10]; expected [1,50,12,10] or [1,600,10]"},
      {{1, 50, 10}, "unexpected logits shape [1, 50, 10]; expected [1,50,12,10] or [1,600,10]"},
      {{0, 50, 12, 10}, "unexpected logits shape [0, 50, 12, 10]; expected [1,50,12,10] or [1,600,10]"},
      {{1, 50, 12, 9}, "unexpected logits shape [1, 50, 12, 9]; expected [1,50,12,10] or [1,600,10]"},
      {{600, 10}, "unexpected logits shape [600, 10]; expected [1,50,12,10] or [1,600,10]"},
  };
  for (const Case& c : cases) {
    auto got = collect_candidates(c.shape, data, mask, 50);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.message);
  }
}

TEST(GlinerDecode, GreedySelectionByScoreWithStableTies) {
  Logits lg(6);
  // Greedy trace by score: word 2 at 4.0 is taken, which blocks 0..2 at 3.0. Then 0..1 at 2.0 is
  // taken. Word 4 ties at 1.0 between labels 2 and 7. Then 4..5 at 0.5 is blocked, and word 5 at
  // 0.5 is taken.
  lg.at(0, 2, 0) = 3.0f;  // words 0..2, best
  lg.at(2, 0, 1) = 4.0f;  // word 2, higher still: taken first, blocks 0..2
  lg.at(0, 1, 3) = 2.0f;  // words 0..1: free once 0..2 is blocked
  lg.at(4, 0, 2) = 1.0f;  // word 4, two labels with the same score:
  lg.at(4, 0, 7) = 1.0f;  //   the earlier label wins
  lg.at(4, 1, 8) = 0.5f;  // words 4..5: blocked by word 4
  lg.at(5, 0, 6) = 0.5f;  // word 5: free
  auto got = lg.collect4();
  ASSERT_TRUE(got.ok());
  const auto kept = select_greedy(*got);
  struct Want {
    std::size_t start, end;
    std::string_view label;
  };
  const std::vector<Want> want{{2, 2, "email"}, {0, 1, "address"}, {4, 4, "phone number"}, {5, 5, "social security number"}};
  ASSERT_EQ(kept.size(), want.size());
  for (std::size_t j = 0; j < want.size(); ++j) {
    EXPECT_EQ(kept[j].start_word, want[j].start) << j;
    EXPECT_EQ(kept[j].end_word, want[j].end) << j;
    EXPECT_EQ(kept[j].label, want[j].label) << j;
  }
  // Kept scores are the sigmoid of the winning logit.
  EXPECT_FLOAT_EQ(kept[0].score, span_sigmoid(4.0f));
}

TEST(GlinerDecode, OrderMatchesAStableSortByScore) {
  // Candidates on distinct words are all kept, so the result is the order.
  std::mt19937 rng(3);
  // 0.5 and 0.5000001 are distinct but adjacent floats, so they must order as different scores.
  // The repeats test that equal scores keep their input order.
  const float scores[] = {0.5f, 0.5000001f, 0.75f, 0.9999f, 1.0f};
  std::vector<SpanCandidate> in;
  // Each candidate sits on its own word i, so none blocks another and all 3000 must come back.
  for (std::size_t i = 0; i < 3000; ++i) in.push_back({"person", 0, i, i, scores[rng() % 5]});
  std::vector<SpanCandidate> want = in;
  std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
  const auto got = select_greedy(in);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].start_word, want[i].start_word) << i;
  }
}

}  // namespace
}  // namespace tarnel
