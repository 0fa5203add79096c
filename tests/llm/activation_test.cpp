/*
 * Tests idle unloading and model activation on LlmState, with injected clocks, sleeps and loop
 * conditions so no test waits on real time. The fixture builds one GlinerModel per suite. Each
 * test moves it into a fresh state through loaded() and takes it back through give_back(), so a
 * test must return it before the next one borrows it. The cases cover the 30-second idle boundary,
 * a page lock that outlasts the limit while the unloader waits, the ten-second loop cadence, and a
 * failed load that must leave the state untouched.
 */
#include "llm/activation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../onnx/model_fixture.hpp"

namespace tarnel {
namespace {

using namespace std::chrono;
using testing::TempDir;

// Whole seconds since the epoch; a negative value gives a time before 1970, which one idle case
// needs.
system_clock::time_point at(std::int64_t unix_secs) { return system_clock::time_point(seconds(unix_secs)); }

// A model whose tokenizer is never used: enough to be held and dropped.
GlinerModel stand_in_model(const std::filesystem::path& dir) {
  const auto path = dir / "m.onnx";
  // The file comes from make_span_model with a vocabulary size of 8 and no scored entries. EXPECT
  // rather than ASSERT is used because gtest's ASSERT macros can only appear in functions
  // returning void.
  EXPECT_TRUE(testing::make_span_model(path, "4d", 8, {}));
  auto env = onnx_create_env();
  auto opts = OnnxSessionOptions::create(*env);
  auto session = OnnxSession::create(*opts, path);
  EXPECT_TRUE(session.ok()) << session.error();
  // The tokenizer is built from nullptr, so this model must never reach code that encodes text.
  return GlinerModel{std::move(*session), Tokenizer(nullptr), "CPU"};
}

class IdleUnload : public ::testing::Test {
 protected:
  // The model lives on the heap for the whole suite so each test can move it in and out.
  // TearDownTestSuite deletes it before the directory its file was written to.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    model_ = new GlinerModel(stand_in_model(dir_->path));
  }
  static void TearDownTestSuite() {
    delete model_;
    delete dir_;
  }
  // A state holding a model, last used at `last`.
  std::shared_ptr<LlmState> loaded(std::uint64_t last) {
    auto s = std::make_shared<LlmState>();
    // Moves the suite's model out, so loaded() must be paired with give_back() before it is called
    // again.
    s->model.emplace(std::move(*model_));
    s->last_used_secs = last;
    return s;
  }
  void give_back(LlmState& s) {
    // Takes the model back only when the state still holds one. The reset then leaves the state
    // empty either way.
    if (s.model) *model_ = std::move(*s.model);
    s.model.reset();
  }
  static TempDir* dir_;
  static GlinerModel* model_;
};
TempDir* IdleUnload::dir_ = nullptr;
GlinerModel* IdleUnload::model_ = nullptr;

TEST_F(IdleUnload, DropsAtThirtyWholeSecondsOnly) {
  struct Case {
    std::uint64_t last;
    std::int64_t now;
    bool dropped;
  };
  // A drop needs now minus last to be at least 30. For example, 1030 - 1000 = 30 drops, while 1029
  // gives 29 and keeps the model. A clock behind the last use, a zero last use, or a negative now
  // never drops. A drop also zeroes last_used_secs.
  const Case cases[] = {
      {1000, 1029, false},  // 29 s idle
      {1000, 1030, true},   // 30 s
      {1000, 900, false},   // clock set back: idle 0
      {0, 5000, false},     // no use recorded
      {1000, -5, false},    // clock before 1970: check skipped
  };
  for (const Case& c : cases) {
    auto s = loaded(c.last);
    // The clock is injected, so each case fixes "now" exactly.
    const bool dropped = idle_unload_check(*s, [&] { return at(c.now); });
    EXPECT_EQ(dropped, c.dropped) << c.last << " / " << c.now;
    EXPECT_EQ(s->model.has_value(), !c.dropped);
    EXPECT_EQ(s->last_used_secs.load(), c.dropped ? 0u : c.last);
    give_back(*s);
  }
}

// With no model held, the check returns false and leaves last_used_secs at 1000, even 1000 s after
// that use.
TEST_F(IdleUnload, NoModelHeldLeavesTheTimeAlone) {
  LlmState s;
  s.last_used_secs = 1000;
  EXPECT_FALSE(idle_unload_check(s, [] { return at(2000); }));
  EXPECT_EQ(s.last_used_secs.load(), 1000u);
  EXPECT_FALSE(is_model_loaded(s));
}

TEST_F(IdleUnload, APageLongerThanTheLimitKeepsTheModel) {
  auto s = loaded(0);
  std::atomic<int> page_clock_calls{0};
  // The page starts at 1000 and ends at 1040.
  auto page_clock = [&] { return at(page_clock_calls++ == 0 ? 1000 : 1040); };
  auto page = std::make_unique<ModelPageLock>(*s, page_clock);
  ASSERT_NE(page->model(), nullptr);
  // Taking the page lock records its start time as the last use.
  EXPECT_EQ(s->last_used_secs.load(), 1000u);

  std::atomic<int> checks{0};
  bool dropped = true;
  // The unloader sees 1040 against a last use of 1000, 40 s idle, so it passes the idle test and
  // then needs the mutex the page holds.
  std::thread unloader([&] {
    dropped = idle_unload_check(*s, [&] {
      ++checks;
      return at(1040);
    });
  });
  while (checks.load() == 0) std::this_thread::yield();  // idle test passed; now waits for the mutex
  std::this_thread::sleep_for(milliseconds(20));
  // Releasing the page stamps 1040. The unloader, once it gets the lock, must find the state 0 s
  // idle and keep the model.
  page.reset();  // the page ends at 1040
  unloader.join();
  EXPECT_FALSE(dropped);
  EXPECT_TRUE(s->model.has_value());
  EXPECT_EQ(s->last_used_secs.load(), 1040u);
  give_back(*s);
}

TEST_F(IdleUnload, LoopSleepsTenSecondsBetweenChecks) {
  auto s = loaded(1000);
  std::int64_t now = 1000;
  std::vector<seconds> sleeps;
  int rounds = 0;
  std::vector<bool> held_after;
  // The last lambda is asked before each round whether to go on. Its first call records nothing,
  // each later call records whether the model survived the previous check, and it returns true
  // four times. That gives four 10 s sleeps.
  llm_idle_unloader(
      s, [&](seconds d) { sleeps.push_back(d); now += d.count(); }, [&] { return at(now); },
      [&] {
        if (rounds++) held_after.push_back(s->model.has_value());
        return rounds <= 4;
      });
  EXPECT_EQ(sleeps, std::vector<seconds>(4, seconds(10)));
  // Checks at 1010, 1020, 1030 (dropped), 1040.
  EXPECT_EQ(held_after, (std::vector<bool>{true, true, false, false}));
  // The drop at 1030 zeroed the last-use time, and the check at 1040 found no model to change it.
  EXPECT_EQ(s->last_used_secs.load(), 0u);
}

TEST(Activation, FailedLoadChangesNothing) {
  TempDir dir;
  auto s = std::make_shared<LlmState>();
  int started = 0;
  // No model file exists, so the load fails with the missing-file message. The state's flags, its
  // time and the unloader callback must all stay untouched.
  Status st = load_and_activate_model(dir.path, {"http://127.0.0.1:9", dir.path / "cache"}, s,
                                      [&](std::shared_ptr<LlmState>) { ++started; });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "GLiNER model file not found. Please download it first.");
  EXPECT_FALSE(s->enabled.load());
  EXPECT_FALSE(s->idle_task_started.load());
  EXPECT_EQ(s->last_used_secs.load(), 0u);
  EXPECT_EQ(started, 0);
}

}  // namespace
}  // namespace tarnel
