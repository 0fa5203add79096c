/*
 * Checks sort_by_start and sort_by_start_desc against std::stable_sort on the start offset, for
 * sizes 0 to 500 with many equal starts, and on lists already in order or in order but for one
 * finding moved to the front. Findings are compared by their texts, so any reordering among equal
 * starts fails the test.
 */
#include "pipeline/ordering.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tarnel {
namespace {

// The texts stand for each finding's identity; starts repeat often, so the
// order among equal starts shows whether the sort kept it.
std::vector<Detection> random_findings(std::mt19937& rng, std::size_t n) {
  std::vector<Detection> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Starts lie in [0, n/3]; for n = 40 that is 14 values for 40 findings, about three findings
    // per start.
    out[i].start_offset = rng() % (n / 3 + 1);
    out[i].original_text = "finding number " + std::to_string(i);
  }
  return out;
}

std::vector<std::string> texts(const std::vector<Detection>& ds) {
  std::vector<std::string> out;
  for (const Detection& d : ds) out.push_back(d.original_text);
  return out;
}

TEST(Ordering, SortsLikeAStableSortOnTheStart) {
  std::mt19937 rng(5);
  for (std::size_t n : {0, 1, 2, 7, 40, 500}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<Detection> ours = random_findings(rng, n);
      std::vector<Detection> reference = ours;
      sort_by_start(ours);
      std::stable_sort(reference.begin(), reference.end(),
                       [](const Detection& a, const Detection& b) { return a.start_offset < b.start_offset; });
      ASSERT_EQ(texts(ours), texts(reference)) << n;

      std::vector<Detection> ours_desc = random_findings(rng, n);
      std::vector<Detection> reference_desc = ours_desc;
      sort_by_start_desc(ours_desc);
      std::stable_sort(reference_desc.begin(), reference_desc.end(),
                       [](const Detection& a, const Detection& b) { return a.start_offset > b.start_offset; });
      ASSERT_EQ(texts(ours_desc), texts(reference_desc)) << n;

      // In order already, then with its last finding moved to the front.
      std::vector<Detection> nearly = reference;
      // reference is already in order, so sorting it again must leave it unchanged.
      sort_by_start(nearly);
      ASSERT_EQ(texts(nearly), texts(reference)) << n;
      // Guarded because end() - 1 is invalid on an empty list and a single finding has nothing to
      // move.
      if (n > 1) std::rotate(nearly.begin(), nearly.end() - 1, nearly.end());
      std::vector<Detection> nearly_reference = nearly;
      std::stable_sort(nearly_reference.begin(), nearly_reference.end(),
                       [](const Detection& a, const Detection& b) { return a.start_offset < b.start_offset; });
      sort_by_start(nearly);
      ASSERT_EQ(texts(nearly), texts(nearly_reference)) << n;
    }
  }
}

}  // namespace
}  // namespace tarnel
