#include <gtest/gtest.h>

#include "platform/base/staged_parts.hpp"

namespace tarnel {
namespace {

using Clock = StagedParts::Clock;

TEST(StagedParts, ATakeHandsOverEveryPartOnceAndEndsTheTicket) {
  StagedParts staged;
  std::string a = staged.open(), b = staged.open();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 36u);
  ASSERT_TRUE(staged.put(a, 2, "two"));
  ASSERT_TRUE(staged.put(a, 0, "zero"));
  ASSERT_TRUE(staged.put(a, 0, "nil"));  // sent again: the last one counts
  ASSERT_TRUE(staged.put(b, 0, "other"));
  EXPECT_EQ(staged.bytes(), 3u + 3u + 5u);

  auto parts = staged.take(a);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0], "nil");
  EXPECT_FALSE((*parts)[1].has_value());
  EXPECT_EQ((*parts)[2], "two");
  EXPECT_EQ(staged.bytes(), 5u);
  // The ticket is over: no second take, no further part.
  EXPECT_EQ(staged.take(a).error(), STAGED_UNKNOWN_TICKET);
  EXPECT_FALSE(staged.put(a, 0, "late"));
  EXPECT_FALSE(staged.put("not-a-ticket", 0, "x"));
  EXPECT_EQ((*staged.take(b))[0], "other");
}

TEST(StagedParts, LimitsRefuseWithNothingKept) {
  StagedParts staged(StagedLimits{.max_bytes = 10, .max_parts = 4, .max_tickets = 2, .idle = std::chrono::seconds(60)});
  std::string a = staged.open();
  EXPECT_FALSE(staged.put(a, 4, "x"));  // past the last index
  ASSERT_TRUE(staged.put(a, 3, "123456"));
  std::string b = staged.open();
  EXPECT_FALSE(staged.put(b, 0, "12345"));  // 11 bytes of all tickets together
  ASSERT_TRUE(staged.put(b, 0, "1234"));
  EXPECT_FALSE(staged.put(a, 3, "1234567"));  // a larger part in place of one counts the difference
  ASSERT_TRUE(staged.put(a, 3, "12"));
  EXPECT_EQ(staged.bytes(), 6u);
  EXPECT_EQ((*staged.take(a))[3], "12");
  staged.drop(b);
  EXPECT_EQ(staged.bytes(), 0u);
  EXPECT_FALSE(staged.put(b, 0, "x"));
}

TEST(StagedParts, TheLeastRecentlyUsedAndTheStaleTicketsGo) {
  StagedParts staged(StagedLimits{.max_bytes = 1 << 20, .max_parts = 8, .max_tickets = 2, .idle = std::chrono::seconds(60)});
  const Clock::time_point t0 = Clock::now();
  std::string a = staged.open(t0);
  std::string b = staged.open(t0 + std::chrono::seconds(1));
  ASSERT_TRUE(staged.put(a, 0, "aa", t0 + std::chrono::seconds(2)));  // a is now the more recent
  std::string c = staged.open(t0 + std::chrono::seconds(3));           // so b goes
  EXPECT_FALSE(staged.take(b, t0 + std::chrono::seconds(4)));
  EXPECT_TRUE(staged.put(c, 0, "cc", t0 + std::chrono::seconds(4)));
  // A minute without use ends a ticket and frees its bytes.
  EXPECT_FALSE(staged.put(a, 1, "x", t0 + std::chrono::seconds(62)));
  EXPECT_EQ(staged.bytes(), 2u);
  EXPECT_EQ((*staged.take(c, t0 + std::chrono::seconds(63)))[0], "cc");
  std::string d = staged.open(t0);
  ASSERT_TRUE(staged.put(d, 0, "dd", t0));
  staged.clear();
  EXPECT_EQ(staged.bytes(), 0u);
  EXPECT_FALSE(staged.take(d, t0));
}

}  // namespace
}  // namespace tarnel
