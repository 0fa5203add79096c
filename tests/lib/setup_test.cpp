// Start-up: the data folder, the database, and the fatal failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/base/log.hpp"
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

// What a crash leaves (as kill -9 in a scan, an upload, an export or a
// delete does), built by hand: start-up removes what no row names, keeps
// what rows name and every name of another form, and logs the counts.
TEST(SetupTest, StartUpRemovesWhatNoRowNames) {
  namespace fs = std::filesystem;
  auto root = fresh_temp_dir("setup");
  const fs::path dir = root / "data";
  const fs::path clean = dir / "clean";
  {
    auto s = open_app_state(dir);
    ASSERT_TRUE(s.ok()) << s.error();
    const Database& db = (*s)->db;
    for (const char* d : {"documents", "text", "clean", "models"}) fs::create_directories(dir / d);
    ASSERT_TRUE(db.insert_document("d1", "x.pdf", "pdf", "h", 2, (dir / "documents" / "d1.enc").string()).ok());
    ASSERT_TRUE(db.upsert_page_text("d1", 0, "zero").ok());
    ASSERT_TRUE(db.upsert_page_text("d1", 1, "one").ok());
    ASSERT_TRUE(db.set_clean_path("d1", (clean / "x_redacted.pdf").string()).ok());
    ASSERT_TRUE(db.insert_document("d2", "y.docx", "docx", "h", 0, (dir / "documents" / "d2.enc").string()).ok());
    // Recorded before the folder was moved here: the export is known by its
    // name.
    ASSERT_TRUE(db.insert_document("d3", "z.pdf", "pdf", "h", 0, "/old/place/documents/d3.enc").ok());
    ASSERT_TRUE(db.set_clean_path("d3", "/old/place/clean/z_redacted.pdf").ok());
  }
  auto touch = [](const fs::path& p) { std::ofstream(p) << "personal data"; };
  const std::vector<fs::path> kept = {
      dir / "documents" / "d1.enc", dir / "documents" / "d2.enc", dir / "documents" / "notes.txt",
      dir / "text" / "d1_0.txt",    dir / "text" / "d1_1.txt",    dir / "text" / "d1_01.txt",
      dir / "text" / "readme",      clean / "x_redacted.pdf",     clean / "mine.pdf",
      dir / "models" / "m.onnx",    dir / "settings_tmp.txt",   dir / "documents" / "d3.enc",
      clean / "z_redacted.pdf",
  };
  const std::vector<fs::path> removed = {
      dir / "upload_contract.pdf",          dir / "d1_tmp.docx",
      clean / ".0f8e7d6c.part",             dir / "documents" / "gone.enc",
      dir / "text" / "d1_2.txt",            dir / "text" / "d2_0.txt",
      dir / "text" / "gone_7.txt",          clean / "y_redacted_2.docx",
      clean / "x_redacted_3.pdf",
  };
  for (const auto& p : kept) touch(p);
  for (const auto& p : removed) touch(p);
  fs::create_directories(dir / "upload_folder");  // a folder is never taken for a file

  static std::vector<std::string> logged;
  logged.clear();
  auto previous = set_log_sink([](LogLevel, std::string_view target, std::string_view message) {
    if (target == "commands::leftovers") logged.emplace_back(message);
  });
  {
    auto s = open_app_state(dir);
    ASSERT_TRUE(s.ok()) << s.error();
  }
  set_log_sink(previous);
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  for (const auto& p : removed) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_directory(dir / "upload_folder"));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0],
            "removed at start-up: 3 temporary files, 1 stored copies without a document, 3 page texts without a "
            "page, 2 exports without a document");

  // While another instance has the folder open, its files of work still
  // running look the same: they stay.
  auto running = open_app_state(dir);
  ASSERT_TRUE(running.ok());
  touch(dir / "upload_live.pdf");
  touch(dir / "text" / "d2_0.txt");
  {
    auto second = open_app_state(dir);
    ASSERT_TRUE(second.ok());
  }
  EXPECT_TRUE(fs::exists(dir / "upload_live.pdf"));
  EXPECT_TRUE(fs::exists(dir / "text" / "d2_0.txt"));
  running->reset();
  ASSERT_TRUE(open_app_state(dir).ok());
  EXPECT_FALSE(fs::exists(dir / "upload_live.pdf"));
  EXPECT_FALSE(fs::exists(dir / "text" / "d2_0.txt"));
  fs::remove_all(root);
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
