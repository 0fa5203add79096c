// Start-up: the data folder, the database, and the fatal failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/commands/command_harness.hpp"

namespace tarnel::testing {
namespace {

TEST(SetupTest, ResolvesTheDataFolderFromTheEnvironment) {
  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(resolve_app_data_dir().value(), std::filesystem::path("/x/data/com.tarnel.app"));
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(resolve_app_data_dir().value(), std::filesystem::path("/home/u/.local/share/com.tarnel.app"));
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  auto r = resolve_app_data_dir();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to get app data directory: ", 0), 0u);
}

TEST(SetupTest, OpensAFreshStateAndReopensAnExistingOne) {
  auto root = fresh_temp_dir("setup");
  auto dir = root / "a" / "b";
  {
    auto s = open_app_state(dir);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "tarnel.db"));
    EXPECT_FALSE((*s)->llm_state->enabled.load());
    ASSERT_TRUE((*s)->db.insert_document("d1", "x.pdf", "pdf", "h", 1, "p").ok());
  }
  auto again = open_app_state(dir);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE((*again)->db.find_document("d1").value().has_value());
  // Only the data folder itself is made at start-up.
  EXPECT_FALSE(std::filesystem::exists(dir / "documents"));
  std::filesystem::remove_all(root);
}

TEST(SetupTest, StartUpFailuresNameTheirStep) {
  auto root = fresh_temp_dir("setup");
  std::ofstream(root / "file") << "x";
  auto r = open_app_state(root / "file" / "sub");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to create app data directory: ", 0), 0u) << r.error();

  std::filesystem::create_directories(root / "bad");
  std::ofstream(root / "bad" / "tarnel.db") << "this is not a database, just some text that is long enough";
  auto bad = open_app_state(root / "bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("Failed to initialize database: ", 0), 0u) << bad.error();
  std::filesystem::remove_all(root);
}

TEST(SetupDeathTest, SetupAppExitsWith101) {
  auto root = fresh_temp_dir("setup");
  std::ofstream(root / "file") << "x";
  auto dir = root / "file";
  // A matcher, not a regular expression: the POSIX regcomp the framework
  // would call resolves to the tokenizer's regex library, which exports its
  // own under that name, and hangs there.
  EXPECT_EXIT(setup_app(&dir), ::testing::ExitedWithCode(101), ::testing::HasSubstr("Failed to create app data directory: "));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tarnel::testing
