// The streaming search held to its plain model (search_model.hpp) over
// generated parts; the fuzz suite runs the same comparison on inputs of its
// own.
#include <gtest/gtest.h>

#include "search_model.hpp"

namespace tarnel {
namespace {

TEST(DocxSearchModel, TheStreamingSearchReadsAsThePlainModel) {
  std::size_t replaced = 0;
  for (std::uint32_t seed = 1; seed <= 4000; ++seed) {
    test::Choices choices(seed);
    const test::SearchCase c = test::generate_search_case(choices);
    const std::string problem = test::check_search_case(c);
    ASSERT_EQ(problem, "") << "seed " << seed;
    for (std::size_t n : c.counts) replaced += n;
  }
  // The generator must keep reaching the cases this is about.
  EXPECT_GT(replaced, 4000u);
}

}  // namespace
}  // namespace tarnel
