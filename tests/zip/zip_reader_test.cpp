/*
 * Checks the ZIP reader against archives from the test builder and, in one case, from Python's
 * zipfile. Most tests open the same bytes twice, from memory and from a temporary file, so both
 * read paths must agree. Damage to the directory must fail at open. Faults inside an entry must
 * fail only when that entry is opened or read.
 */
#include "platform/zip/zip_reader.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "zip_builder.hpp"

namespace tarnel {
namespace {

using test::BuilderEntry;
using test::build_zip;

// Appends numbered lines until the text reaches n, then cuts it to exactly n; n = 5 gives "line ",
// a cut inside the first 20-byte line.
std::string sample_text(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i) + " of some text\n";
  s.resize(n);
  return s;
}

// The archive over `bytes`, held in memory or read from a file. The file is
// an unnamed one whose offset is left inside it and whose descriptor is
// closed once the reader is open: the reader reads from the start through a
// descriptor of its own.
Result<ZipReader> open_archive(const std::string& bytes, bool from_file) {
  if (!from_file) return ZipReader::open(bytes);
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return fail("no temporary file");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Without the flush the bytes could still sit in the stdio buffer, and the reader's own
  // descriptor would see a short or empty file.
  std::fflush(f);
  std::fseek(f, static_cast<long>(bytes.size() / 2), SEEK_SET);
  auto zip = ZipReader::open_file(fileno(f));
  // A tmpfile is removed on fclose, so later reads work only because the reader's descriptor still
  // holds the file open.
  std::fclose(f);
  return zip;
}

// One 200000-byte text goes through each method, and an empty zstd entry covers zero-length data;
// every read goes through locate, so lookup and decoding are both checked.
TEST(ZipReader, ReadsEachMethodAndFindsNamesExactly) {
  for (bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "from a file" : "in memory");
    std::string text = sample_text(200000);
    std::string bytes = build_zip({
        {.name = "stored.txt", .data = "plain", .method = 0},
        {.name = "word/document.xml", .data = text, .method = 8},
        {.name = "bz.bin", .data = text, .method = 12},
        {.name = "zs.bin", .data = text, .method = 93},
        {.name = "empty", .data = "", .method = 93},
    });
    auto zip = open_archive(bytes, from_file);
    ASSERT_TRUE(zip) << zip.error();
    ASSERT_EQ(zip->entry_count(), 5u);

    struct Case {
      const char* name;
      ZipMethod method;
      std::string data;
    } cases[] = {
        {"stored.txt", ZipMethod::Stored, "plain"},
        {"word/document.xml", ZipMethod::Deflate, text},
        {"bz.bin", ZipMethod::Bzip2, text},
        {"zs.bin", ZipMethod::Zstd, text},
        {"empty", ZipMethod::Zstd, ""},
    };
    for (const Case& c : cases) {
      auto index = zip->locate(c.name);
      ASSERT_TRUE(index) << c.name;
      auto entry = zip->open_entry(*index);
      ASSERT_TRUE(entry) << entry.error();
      EXPECT_EQ(entry->name, c.name);
      EXPECT_EQ(entry->method, c.method);
      auto data = zip->read(*index);
      ASSERT_TRUE(data) << c.name << ": " << data.error();
      EXPECT_EQ(*data, c.data) << c.name;
    }
    // A case change, a missing last character, the bare file name and the empty name all miss,
    // because locate matches whole names byte for byte.
    for (const char* missing : {"Word/document.xml", "word/document.xm", "document.xml", ""}) {
      auto index = zip->locate(missing);
      ASSERT_FALSE(index) << missing;
      EXPECT_EQ(index.error(), "specified file not found in archive");
    }
    // Index 5 equals entry_count, one past the last entry.
    EXPECT_FALSE(zip->open_entry(5));
  }
}

// duplicate_name(false) compares exactly and duplicate_name(true) folds ASCII case; the third case
// shows the later entry's name is the one reported.
TEST(ZipReader, NamesTwoEntriesShare) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> exact, folded;
  } cases[] = {
      {{"word/document.xml", "word/styles.xml"}, std::nullopt, std::nullopt},
      {{"word/document.xml", "a", "word/document.xml"}, "word/document.xml", "word/document.xml"},
      {{"word/document.xml", "Word/Document.XML"}, std::nullopt, "Word/Document.XML"},
      // Only ASCII letters fold: these stay two names.
      {{"word/\xc3\xa9.xml", "word/\xc3\x89.xml", "a[", "A{"}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<BuilderEntry> entries;
    for (const std::string& n : c.names) entries.push_back({.name = n, .data = "x"});
    std::string bytes = build_zip(entries);
    auto zip = ZipReader::open(bytes);
    ASSERT_TRUE(zip) << zip.error();
    // 'a[' and 'A{' differ only in bit 0x20 in both bytes, so a fold that flipped that bit for
    // non-letters would wrongly pair them.
    EXPECT_EQ(zip->duplicate_name(false), c.exact) << c.names.back();
    EXPECT_EQ(zip->duplicate_name(true), c.folded) << c.names.back();
  }
}

// at_read says whether the fault surfaces at open or only at read of entry 0: open accepts a sound
// directory even when an entry's body, CRC or flags are bad.
TEST(ZipReader, RefusesDamagedAndUnsupportedArchives) {
  std::string text = sample_text(5000);
  // Cutting 10 bytes from this archive removes part of the end-of-central-directory record, which
  // is its last 22 bytes when the comment is empty.
  std::string good = build_zip({{.name = "a", .data = text, .method = 8}});
  struct Case {
    const char* what;
    std::string bytes;
    const char* expected_prefix;  // at open (when read is false) or at read
    bool at_read;
  } cases[] = {
      {"not a zip", "this is plain text, not an archive at all", "invalid Zip archive: ", false},
      {"empty input", "", "invalid Zip archive: ", false},
      {"truncated", good.substr(0, good.size() - 10), "invalid Zip archive: ", false},
      {"stored CRC", build_zip({{.name = "a", .data = text, .bad_crc = true}}), "invalid Zip archive: CRC", true},
      {"deflate CRC", build_zip({{.name = "a", .data = text, .method = 8, .bad_crc = true}}),
       "invalid Zip archive: CRC", true},
      {"zstd CRC", build_zip({{.name = "a", .data = text, .method = 93, .bad_crc = true}}),
       "invalid Zip archive: CRC", true},
      {"encrypted", build_zip({{.name = "a", .data = text, .encrypted = true}}),
       "unsupported Zip archive: encrypted", true},
      {"unknown method", build_zip({{.name = "a", .data = text, .method = 98}}),
       "unsupported Zip archive: compression method 98", true},
      {"lying size", build_zip({{.name = "a", .data = text, .method = 8, .understate_size = true}}),
       "invalid Zip archive: ", true},
      {"zstd lying size", build_zip({{.name = "a", .data = text, .method = 93, .understate_size = true}}),
       "invalid Zip archive: ", true},
  };
  for (const Case& c : cases) {
    for (bool from_file : {false, true}) {
      SCOPED_TRACE(from_file ? "from a file" : "in memory");
      auto zip = open_archive(c.bytes, from_file);
      if (!c.at_read) {
        ASSERT_FALSE(zip) << c.what;
        // rfind(prefix, 0) == 0 is a starts-with test, so only the leading category of the error
        // is pinned.
        EXPECT_EQ(zip.error().rfind(c.expected_prefix, 0), 0u) << c.what << ": " << zip.error();
        continue;
      }
      ASSERT_TRUE(zip) << c.what << ": " << zip.error();
      auto data = zip->read(0);
      ASSERT_FALSE(data) << c.what;
      EXPECT_EQ(data.error().rfind(c.expected_prefix, 0), 0u) << c.what << ": " << data.error();
    }
  }
}

TEST(ZipReader, CorruptCompressedStreamsFail) {
  std::string text = sample_text(50000);
  for (std::uint16_t method : {8, 12, 93}) {
    std::string bytes = build_zip({{.name = "a", .data = text, .method = method}});
    // Flip bytes in the middle of the compressed body.
    for (std::size_t i = 30 + 1 + 40; i < 30 + 1 + 48; ++i) bytes[i] = char(bytes[i] ^ 0xA5);
    // The flipped bytes sit 40 bytes into the body of "a", past the 30-byte fixed local header and
    // the one-byte name, so the directory stays intact and open succeeds.
    auto zip = ZipReader::open(bytes);
    ASSERT_TRUE(zip) << method;
    auto data = zip->read(0);
    EXPECT_FALSE(data) << "method " << method << " read corrupt data without complaint";
  }
}

TEST(ZipReader, LimitsCapEntriesAndDecompressedSizes) {
  std::string zeros(8 << 20, '\0');  // 8 MiB that deflate to a few KiB
  std::string bytes = build_zip({
      {.name = "bomb", .data = zeros, .method = 8},
      {.name = "zbomb", .data = zeros, .method = 93},
      {.name = "small", .data = "abc", .method = 0},
  });

  // A 1 MiB per-entry cap refuses both 8 MiB entries, whatever their compressed size, while the
  // 3-byte entry reads.
  auto capped = ZipReader::open(bytes, ZipLimits{.max_entries = 10, .max_entry_size = 1 << 20});
  ASSERT_TRUE(capped);
  for (std::uint64_t i : {0, 1}) {
    auto data = capped->read(i);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error(), "unsupported Zip archive: entry larger than the size limit");
  }
  EXPECT_TRUE(capped->read(2));

  // The total budget is shared across reads: entry 0 takes 8 MiB and leaves 2 bytes, which is too
  // little for the zstd entry or even for "abc".
  auto total = ZipReader::open(bytes, ZipLimits{.max_total_size = (8 << 20) + 2});
  ASSERT_TRUE(total);
  EXPECT_TRUE(total->read(0));
  EXPECT_FALSE(total->read(1));  // the budget is spent
  EXPECT_FALSE(total->read(2));

  auto few = ZipReader::open(bytes, ZipLimits{.max_entries = 2});
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().rfind("unsupported Zip archive: too many entries", 0), 0u);
}

// The LZMA entry comes from Python's zipfile, so this test needs /usr/bin/python3.
TEST(ZipReader, PythonLzmaEntryIsUnsupported) {
  std::string dir = test::temp_dir();
  std::string path = dir + "/lzma.zip";
  std::string out;
  int rc = test::run_command(
      "/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w');"
      "z.writestr('word/document.xml','<w:document/>',compress_type=zipfile.ZIP_LZMA);"
      "z.writestr('ok.txt','fine',compress_type=zipfile.ZIP_DEFLATED); z.close()\" " + path,
      &out);
  ASSERT_EQ(rc, 0) << out;
  std::string bytes = test::read_file(path);
  auto zip = ZipReader::open(bytes);
  ASSERT_TRUE(zip) << zip.error();
  // The unsupported method fails only for its own entry; the deflated entry 1 still reads.
  auto entry = zip->open_entry(0);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), "unsupported Zip archive: compression method 14");
  EXPECT_FALSE(zip->read(0));
  auto ok = zip->read(1);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "fine");
}

}  // namespace
}  // namespace tarnel
