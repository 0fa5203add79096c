/*
 * Tests the data-layout path builders: fixed names under the data folder, refusal of any id that
 * is not one plain file name, and how recorded_file maps a stored path onto the current data
 * folder.
 */
#include <gtest/gtest.h>

#include "platform/base/data_layout.hpp"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

TEST(DataLayout, PathsOfAPlainIdStayInTheirFolder) {
  const fs::path d = "/data";
  EXPECT_EQ(database_file(d), "/data/tarnel.db");
  // The id-based builders return an optional path; it is dereferenced here because a plain id gets
  // a path.
  EXPECT_EQ(*stored_copy_file(d, "a1"), "/data/documents/a1.enc");
  EXPECT_EQ(*page_text_file(d, "a1", 3), "/data/text/a1_3.txt");
  EXPECT_EQ(*upload_temp_file(d, "x.pdf"), "/data/upload_x.pdf");
  EXPECT_EQ(*docx_temp_file(d, "a1"), "/data/a1_tmp.docx");
  EXPECT_EQ(*export_temp_file(d, "u"), "/data/clean/.u.part");
  EXPECT_EQ(models_dir(d), "/data/models");
  EXPECT_EQ(hub_cache_dir(d), "/data/hub-cache");
}

TEST(DataLayout, AnIdThatIsNoPlainNameGetsNoPath) {
  const fs::path d = "/data";
  // Covers a parent step, both slash kinds, a drive prefix and an embedded NUL; the view is built
  // with length 3 so the NUL stays inside it.
  for (std::string_view id : {std::string_view("../x"), std::string_view("a/b"), std::string_view("a\\b"),
                              std::string_view("C:x"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(stored_copy_file(d, id)) << id;
    EXPECT_FALSE(page_text_file(d, id, 0)) << id;
    EXPECT_FALSE(upload_temp_file(d, id)) << id;
    EXPECT_FALSE(docx_temp_file(d, id)) << id;
    EXPECT_FALSE(export_temp_file(d, id)) << id;
  }
  EXPECT_TRUE(is_plain_name(".."));  // with its prefix or suffix still one entry
}

TEST(DataLayout, ARecordedFileIsFoundInTheFolderWhereItIsNow) {
  const fs::path d = "/new/data";
  // A file recorded under another folder's documents or clean is found in the same subfolder of d;
  // text files, other folders, a bare folder, a trailing .. and the empty path come back as
  // recorded.
  const struct {
    const char* recorded;
    const char* found;
  } cases[] = {
      {"/new/data/documents/a1.enc", "/new/data/documents/a1.enc"},
      {"/old/data/documents/a1.enc", "/new/data/documents/a1.enc"},
      {"/old/data/clean/x_redacted.pdf", "/new/data/clean/x_redacted.pdf"},
      {"/old/data/clean/x_redacted_2.docx", "/new/data/clean/x_redacted_2.docx"},
      // Not a file of the layout's folders: as recorded.
      {"/old/data/text/a1_0.txt", "/old/data/text/a1_0.txt"},
      {"/home/u/x_redacted.pdf", "/home/u/x_redacted.pdf"},
      {"/old/data/clean/", "/old/data/clean/"},
      {"/old/data/clean/..", "/old/data/clean/.."},
      {"/old/cleaner/x.pdf", "/old/cleaner/x.pdf"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(recorded_file(d, c.recorded), fs::path(c.found)) << c.recorded;
}

}  // namespace
}  // namespace tarnel
