/*
 * Checks the ZIP writer by reading its output three ways: raw header fields through the test
 * parser, contents through the production reader, and validity through the system unzip and
 * Python's zipfile. It pins the header fields the writer sets, the file's 0600 mode, replacement
 * of an existing file, the archive left by a writer dropped without finish, and the clamping of
 * times before 1980.
 */
#include "platform/zip/zip_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/zip/zip_reader.hpp"
#include "zip_builder.hpp"

namespace tarnel {
namespace {

// 2024-05-06 07:08:10 UTC: hour 7 must stay 7 whatever the local zone is.
constexpr std::time_t kTime = 1714979290;
// DOS time keeps hours from bit 11, minutes from bit 5 and halved seconds in the low 5 bits, so
// 07:08:10 packs as 7, 8 and 5.
constexpr std::uint16_t kDosTime = (7 << 11) | (8 << 5) | (10 / 2);
// DOS date counts years from 1980 in the high bits, then month and day: 2024-05-06 packs as 44, 5
// and 6.
constexpr std::uint16_t kDosDate = ((2024 - 1980) << 9) | (5 << 5) | 6;

TEST(ZipWriter, WritesEntriesInOrderWithTheirOwnFieldsOnly) {
  std::string dir = test::temp_dir();
  std::string path = dir + "/out.zip";
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "row " + std::to_string(i) + "\n";
  struct Item {
    const char* name;
    ZipMethod method;
    std::string data;
  } items[] = {
      {"[Content_Types].xml", ZipMethod::Stored, "<Types/>"},
      {"word/document.xml", ZipMethod::Deflate, big},
      {"word/media/b.bin", ZipMethod::Bzip2, big},
      {"docProps/z.xml", ZipMethod::Zstd, big},
      {"word/empty.xml", ZipMethod::Deflate, ""},
      {"word/ünïcode.xml", ZipMethod::Stored, "x"},
      {"word/caf\x82.xml", ZipMethod::Stored, "y"},  // a CP437 name: bytes kept, no UTF-8 flag
  };
  {
    auto writer = ZipWriter::create(path);
    ASSERT_TRUE(writer) << writer.error();
    for (const Item& item : items) {
      // 0100644 is a regular file with mode 0644; it must come back in the high 16 bits of the
      // external attributes.
      ASSERT_TRUE(writer->start_entry(item.name, item.method, kTime, 0100644));
      // Written in two pieces: entries take data in several calls.
      std::size_t half = item.data.size() / 2;
      ASSERT_TRUE(writer->write(std::string_view(item.data).substr(0, half)));
      ASSERT_TRUE(writer->write(std::string_view(item.data).substr(half)));
    }
    Status finished = writer->finish();
    ASSERT_TRUE(finished) << finished.error();
    // finish succeeds only once.
    EXPECT_FALSE(writer->finish());
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The archive file is 0600 whatever mode its entries carry.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string bytes = test::read_file(path);
  test::ParsedZip parsed = test::parse_zip(bytes);
  EXPECT_EQ(parsed.archive_comment_size, 0);
  ASSERT_EQ(parsed.entries.size(), std::size(items));
  auto zip = ZipReader::open(bytes);
  ASSERT_TRUE(zip) << zip.error();
  for (std::size_t i = 0; i < std::size(items); ++i) {
    const test::CentralRecord& r = parsed.entries[i];
    EXPECT_EQ(r.name, items[i].name);
    EXPECT_EQ(r.method, static_cast<std::uint16_t>(items[i].method)) << r.name;
    EXPECT_EQ(r.external_attributes >> 16, 0100644u) << r.name;
    // The high byte of version_made_by names the host system, and 3 is Unix.
    EXPECT_EQ(r.version_made_by >> 8, 3) << "made on Unix";
    EXPECT_EQ(r.dos_time, kDosTime) << r.name;
    EXPECT_EQ(r.dos_date, kDosDate) << r.name;
    // The writer adds no extra fields and no entry comments.
    EXPECT_EQ(r.central_extra_size, 0) << r.name;
    EXPECT_EQ(r.local_extra_size, 0) << r.name;
    EXPECT_EQ(r.comment_size, 0) << r.name;
    // Only index 5 has a UTF-8 name; the CP437 name and the ASCII names must leave bit 11 clear.
    EXPECT_EQ((r.flags & (1 << 11)) != 0, i == 5) << "UTF-8 flag only for the UTF-8 name";
    auto data = zip->read(i);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(*data, items[i].data) << r.name;
  }

  // The system's unzip and Python know no zstd: they check the same archive
  // without that entry.
  std::string plain = dir + "/plain.zip";
  {
    auto writer = ZipWriter::create(plain);
    ASSERT_TRUE(writer);
    for (const Item& item : items) {
      if (item.method == ZipMethod::Zstd) continue;
      ASSERT_TRUE(writer->start_entry(item.name, item.method, kTime, 0100644));
      ASSERT_TRUE(writer->write(item.data));
    }
    ASSERT_TRUE(writer->finish());
  }
  path = plain;
  std::string out;
  // unzip -tq checks every entry's CRC and exits 0 only if all of them pass.
  EXPECT_EQ(test::run_command("unzip -tq " + path, &out), 0) << out;
  // Entry 1 is word/document.xml, and Python decodes its DOS fields back to the tuple of kTime.
  EXPECT_EQ(test::run_command("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]);"
                              "assert z.testzip() is None; i=z.infolist()[1];"
                              "assert i.date_time==(2024,5,6,7,8,10), i.date_time;"
                              "assert i.extra==b'' and z.comment==b''\" " + path,
                              &out),
            0)
      << out;
}

// An old 0644 file of 100000 bytes is replaced outright: the result is under 200 bytes and 0600.
TEST(ZipWriter, ReplacesAnExistingFileAndKeepsItPrivate) {
  std::string dir = test::temp_dir();
  std::string path = dir + "/old.zip";
  test::write_file(path, std::string(100000, 'x'));
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  {
    auto writer = ZipWriter::create(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->start_entry("a", ZipMethod::Stored, kTime, 0100644));
    ASSERT_TRUE(writer->write("a"));
    ASSERT_TRUE(writer->finish());
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_LT(st.st_size, 200);

  auto missing = ZipWriter::create(dir + "/no/such/dir.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// The writer leaves scope with entry two still open and no finish call, yet both entries are
// listed and unzip accepts the file.
TEST(ZipWriter, DroppedWriterLeavesAReadableArchiveOfWhatItWrote) {
  std::string dir = test::temp_dir();
  std::string path = dir + "/partial.zip";
  {
    auto writer = ZipWriter::create(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->start_entry("one", ZipMethod::Deflate, kTime, 0100644));
    ASSERT_TRUE(writer->write("first"));
    ASSERT_TRUE(writer->start_entry("two", ZipMethod::Bzip2, kTime, 0100644));
    ASSERT_TRUE(writer->write("second"));
  }
  std::string bytes = test::read_file(path);
  auto zip = ZipReader::open(bytes);
  ASSERT_TRUE(zip) << zip.error();
  ASSERT_EQ(zip->entry_count(), 2u);
  EXPECT_EQ(*zip->read(1), "second");
  std::string out;
  EXPECT_EQ(test::run_command("unzip -tq " + path, &out), 0) << out;
}

// Time 0 falls in 1970, before the DOS range, and it is clamped to 1980-01-01 00:00: year offset
// 0, month 1, day 1.
TEST(ZipWriter, TimesBefore1980AreClamped) {
  std::string dir = test::temp_dir();
  std::string path = dir + "/old-time.zip";
  {
    auto writer = ZipWriter::create(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->start_entry("a", ZipMethod::Stored, 0, 0100644));
    // No write comes between start_entry and finish, so the entry is empty.
    ASSERT_TRUE(writer->finish());
  }
  test::ParsedZip parsed = test::parse_zip(test::read_file(path));
  ASSERT_EQ(parsed.entries.size(), 1u);
  EXPECT_EQ(parsed.entries[0].dos_date, (1 << 5) | 1);
  EXPECT_EQ(parsed.entries[0].dos_time, 0);
}

}  // namespace
}  // namespace tarnel
