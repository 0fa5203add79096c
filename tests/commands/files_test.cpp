#include "commands/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/base/uuid.hpp"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Page texts and temporary copies hold personal data: whatever the umask,
// what these helpers create is the user's alone, and an existing directory
// keeps the mode it has.
TEST(Files, CreatedDirectoriesAndFilesAreTheUsersAlone) {
  const fs::path root = fs::temp_directory_path() / ("tarnel_files_" + uuid_v4());
  const mode_t old_mask = ::umask(0);
  ASSERT_TRUE(create_dirs(root / "a" / "b"));
  ASSERT_TRUE(write_whole_file(root / "a" / "b" / "page.txt", std::string_view("J\0hn", 4)));
  ::umask(old_mask);
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(root / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(root / "a" / "b" / "page.txt"), 0600u);
  EXPECT_EQ(*read_whole_file(root / "a" / "b" / "page.txt"), std::string("J\0hn", 4));

  // Rewriting an existing, wider file narrows it; an existing directory is left alone.
  ::chmod((root / "a" / "b" / "page.txt").c_str(), 0644);
  ::chmod((root / "a").c_str(), 0755);
  ASSERT_TRUE(write_whole_file(root / "a" / "b" / "page.txt", "x"));
  ASSERT_TRUE(create_dirs(root / "a" / "b"));
  EXPECT_EQ(mode_of(root / "a" / "b" / "page.txt"), 0600u);
  EXPECT_EQ(mode_of(root / "a"), 0755u);

  // A file standing where a directory must be is refused in the system's
  // words for the level that failed.
  auto made = create_dirs(root / "a" / "b" / "page.txt");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "File exists (os error 17)");
  made = create_dirs(root / "a" / "b" / "page.txt" / "c" / "d");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Not a directory (os error 20)");
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarnel
