/*
 * Checks SpanIndex against the plain list function overlaps_any by sending the same random spans
 * and queries through both, and fixes the rule that spans sharing only an endpoint do not overlap.
 */
#include "pipeline/spans.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tarnel {
namespace {

TEST(SpanIndex, AnswersLikeTheListOfSpans) {
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    TakenSpans initial;
    for (int i = 0; i < 5; ++i) initial.emplace_back(rng() % 40, rng() % 40);  // any order, empty, reversed
    SpanIndex index(initial);
    TakenSpans list = initial;
    for (int step = 0; step < 60; ++step) {
      const std::uint64_t s = rng() % 50;
      // Lengths run from 0 to 5, so empty spans where e equals s are queried too.
      const std::uint64_t e = s + rng() % 6;
      ASSERT_EQ(index.overlaps(s, e), overlaps_any(list, s, e)) << round << " " << s << " " << e;
      if (rng() % 2) {
        index.add(s, e);
        list.emplace_back(s, e);
      }
    }
  }
}

TEST(SpanIndex, TouchingIsNoOverlap) {
  SpanIndex index(TakenSpans{{10, 20}});
  EXPECT_FALSE(index.overlaps(20, 25));
  EXPECT_FALSE(index.overlaps(5, 10));
  EXPECT_TRUE(index.overlaps(19, 21));
  EXPECT_TRUE(index.overlaps(0, 100));
}

}  // namespace
}  // namespace tarnel
