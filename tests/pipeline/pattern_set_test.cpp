/*
 * Checks which patterns build_pattern_set returns for a list of codes and in what order, by
 * numbering the patterns of the five lists 1 to 18 and comparing regex, priority and category at
 * each position. A second test checks that naming a code twice still gives the same findings as
 * naming it once.
 */
#include "pipeline/pattern_set.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/detect.hpp"
#include "pipeline/patterns/br.hpp"
#include "pipeline/patterns/de.hpp"
#include "pipeline/patterns/eu.hpp"
#include "pipeline/patterns/global.hpp"
#include "pipeline/patterns/us.hpp"

namespace tarnel {
namespace {

// The patterns numbered 1 to 18 in the order global, us, eu, br, de.
std::vector<PiiPattern> numbered() {
  std::vector<PiiPattern> all;
  // The global list fills numbers 1 to 11, as global_only shows; the others follow in the order
  // us, eu, br, de.
  for (auto list : {global_patterns(), us_patterns(), eu_patterns(), br_patterns(), de_patterns()}) {
    all.insert(all.end(), list.begin(), list.end());
  }
  return all;
}

TEST(PatternSet, CodesGiveTheSetsInPriorityOrder) {
  const std::vector<PiiPattern> n = numbered();
  ASSERT_EQ(n.size(), 18u);
  struct Case {
    std::vector<std::string> codes;
    std::vector<int> expected;  // pattern numbers
  };
  const std::vector<int> global_only = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // Codes must match exactly: "US", "de ", "fr" and "" add nothing, the global patterns are always
  // present once, and a repeated "us" adds its two patterns twice.
  const Case cases[] = {
      {{"global", "us", "eu", "br", "de"}, {1, 2, 3, 4, 5, 12, 13, 14, 15, 16, 18, 6, 7, 8, 9, 17, 10, 11}},
      {{}, global_only},
      {{"global"}, global_only},
      {{"US"}, global_only},
      {{"de "}, global_only},
      {{"fr", ""}, global_only},
      {{"us", "us"}, {1, 2, 3, 4, 5, 12, 13, 12, 13, 6, 7, 8, 9, 10, 11}},
      {{"br", "us"}, {1, 2, 3, 4, 5, 15, 16, 12, 13, 6, 7, 8, 9, 17, 10, 11}},
  };
  for (const Case& c : cases) {
    const PatternSet set = build_pattern_set(c.codes);
    ASSERT_EQ(set.patterns.size(), c.expected.size()) << testing::PrintToString(c.codes);
    for (std::size_t i = 0; i < set.patterns.size(); ++i) {
      // Pattern numbers start at 1, hence the minus one.
      const PiiPattern& want = n[c.expected[i] - 1];
      EXPECT_EQ(set.patterns[i].regex, want.regex) << testing::PrintToString(c.codes) << " #" << i;
      EXPECT_EQ(set.patterns[i].priority, want.priority);
      EXPECT_EQ(set.patterns[i].category, want.category);
    }
  }
  // Priorities of the full set, highest first.
  std::vector<int> priorities;
  for (const PiiPattern& p : build_pattern_set({"us", "eu", "br", "de"}).patterns) priorities.push_back(p.priority);
  // The full order keeps list order among equal priorities: 1 to 5, 12 to 16 and 18 have priority
  // 10, then 6 to 8 with 8, 9 and 17 with 7, and 10 and 11 with 5.
  EXPECT_EQ(priorities, (std::vector<int>{10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 8, 8, 8, 7, 7, 5, 5}));
}

// Although "us" twice puts its patterns in the set twice, the page still gives two findings with
// the same spans and categories.
TEST(PatternSet, ARepeatedCodeFindsTheSame) {
  const std::string text = "SSN 123-45-6789, EIN 12-3456789";
  const auto once = detect_page(text, 0, {"us"}, nullptr, nullptr);
  const auto twice = detect_page(text, 0, {"us", "us"}, nullptr, nullptr);
  ASSERT_EQ(once.size(), 2u);
  ASSERT_EQ(twice.size(), once.size());
  for (std::size_t i = 0; i < once.size(); ++i) {
    EXPECT_EQ(twice[i].start_offset, once[i].start_offset);
    EXPECT_EQ(twice[i].end_offset, once[i].end_offset);
    EXPECT_EQ(twice[i].category, once[i].category);
  }
}

}  // namespace
}  // namespace tarnel
