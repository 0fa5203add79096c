/*
 * Checks four helpers against fixed expected text. OS error text pairs the system message with its
 * number, storage timestamps print UTC with a fraction of zero, three, six or nine digits, and
 * version-4 identifiers are well formed and stay distinct across a fork. SHA-256 must give the
 * same digest in one call, in pieces and from a file. The tests share no state: the digest test
 * writes and removes its own temporary file, and the fork test its own pipe.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <algorithm>
#include <vector>

#include "platform/base/os_error.hpp"
#include "platform/base/sha256.hpp"
#include "platform/base/timestamp.hpp"
#include "platform/base/uuid.hpp"

namespace tarnel {
namespace {

TEST(OsError, SystemTextThenCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  // errno is set just before the call because last_os_error_text reads it; any library call in
  // between could overwrite it.
  errno = EEXIST;
  EXPECT_EQ(last_os_error_text(), "File exists (os error 17)");
}

TEST(StorageTimestamp, FractionOnlyWhenNonZeroInThreeSixOrNineDigits) {
  using namespace std::chrono;
  // 2024-05-01T09:30:15 UTC
  const system_clock::time_point base{seconds{1714555815}};
  // Each offset is added to the base. The expected fraction is the shortest of three, six or nine
  // digits that keeps every nonzero digit: 250100 µs needs six (.250100, since .250 would drop the
  // 100 µs), and 1 ns needs all nine.
  const struct {
    nanoseconds offset;
    const char* text;
  } rows[] = {
      {nanoseconds{0}, "2024-05-01T09:30:15+00:00"},
      {milliseconds{250}, "2024-05-01T09:30:15.250+00:00"},
      {microseconds{250100}, "2024-05-01T09:30:15.250100+00:00"},
      {nanoseconds{250100300}, "2024-05-01T09:30:15.250100300+00:00"},
      {nanoseconds{1}, "2024-05-01T09:30:15.000000001+00:00"},
      {nanoseconds{999999999}, "2024-05-01T09:30:15.999999999+00:00"},
  };
  for (const auto& row : rows) {
    // The cast is needed because system_clock may be coarser than nanoseconds; rows with
    // nanosecond digits only print as written where the clock keeps nanoseconds.
    EXPECT_EQ(storage_timestamp(base + duration_cast<system_clock::duration>(row.offset)), row.text);
  }
  // Text order is time order, whatever the fraction widths.
  const nanoseconds ascending[] = {nanoseconds{0}, nanoseconds{1}, microseconds{1}, milliseconds{1},
                                   nanoseconds{250000001}, milliseconds{250}, microseconds{250100},
                                   nanoseconds{250100300}, seconds{1}};
  std::vector<std::pair<nanoseconds, std::string>> texts;
  for (auto offset : ascending) {
    texts.emplace_back(offset, storage_timestamp(base + duration_cast<system_clock::duration>(offset)));
  }
  // Sorting by text and then checking that the offsets rise proves text order equals time order.
  // Whole seconds print "15+00:00", and '+' sorts before both '.' and every digit. So "15+" comes
  // before "15.000000001+", and ".250+" before ".250000001+", even though the fraction widths
  // differ.
  std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (std::size_t i = 1; i < texts.size(); ++i) EXPECT_LT(texts[i - 1].first, texts[i].first) << texts[i].second;
  EXPECT_EQ(storage_timestamp(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
  // A time one millisecond before the epoch floors to the previous second and shows a positive
  // fraction, .999, not a negative one.
  EXPECT_EQ(storage_timestamp(system_clock::time_point{} - milliseconds{1}),
            "1969-12-31T23:59:59.999+00:00");
  // A leap day and the end of a year.
  EXPECT_EQ(storage_timestamp(system_clock::time_point{seconds{951782400}}), "2000-02-29T00:00:00+00:00");
  // The last second of a year, so one more second would roll day, month and year together.
  EXPECT_EQ(storage_timestamp(system_clock::time_point{seconds{1704067199}}), "2023-12-31T23:59:59+00:00");
}

TEST(StorageTimestamp, NowHasTheStorageShape) {
  // The fraction of the current time varies, so only the shape is checked: an optional dot with
  // exactly 3, 6 or 9 digits before the fixed UTC suffix.
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  EXPECT_TRUE(std::regex_match(storage_timestamp_now(), shape));
}

TEST(Uuid, VersionFourLowerCaseHyphenatedAndDistinct) {
  // The third group must start with the version digit 4 and the fourth with 8, 9, a or b;
  // upper-case hex is refused.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = uuid_v4();
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  // The set keeps only distinct values, so a size of 1000 means no repeat among the 1000
  // identifiers.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, AForkedChildMakesOtherIdentifiersThanItsParent) {
  (void)uuid_v4();  // the pool of this thread holds bytes for the next ones
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child makes four identifiers from the pool it inherited and exits through _exit, so the
  // test framework's cleanup does not run a second time in the child. Exit status 1 marks a short
  // write.
  if (pid == 0) {
    std::string ids;
    for (int i = 0; i < 4; ++i) ids += uuid_v4();
    ::_exit(::write(out[1], ids.data(), ids.size()) == static_cast<ssize_t>(ids.size()) ? 0 : 1);
  }
  ::close(out[1]);
  std::string parent;
  for (int i = 0; i < 4; ++i) parent += uuid_v4();
  // Four identifiers of 36 characters each make 144 bytes. A single read is expected to return
  // them all, since a pipe write this small arrives whole.
  std::string child(parent.size(), '\0');
  EXPECT_EQ(::read(out[0], child.data(), child.size()), static_cast<ssize_t>(child.size()));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  for (int i = 0; i < 4; ++i) {
    // Each 36-character child identifier is searched for anywhere in the parent's concatenated
    // text, so a match at any position fails.
    EXPECT_EQ(parent.find(child.substr(i * 36, 36)), std::string::npos) << child.substr(i * 36, 36);
  }
}

TEST(Sha256, KnownDigestsInMemoryStreamedAndFromFile) {
  EXPECT_EQ(*sha256_hex(std::string_view("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(*sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  const std::string million(1000000, 'a');
  const char* million_digest = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  EXPECT_EQ(*sha256_hex(std::string_view(million)), million_digest);

  Sha256 parts;
  // A thousand updates of 1000 bytes each make the same million bytes. 1000 is not a multiple of
  // the 64-byte block (1000 mod 64 = 40), so the updates straddle block boundaries.
  for (int i = 0; i < 1000; ++i) parts.update(std::string_view(million).substr(0, 1000));
  EXPECT_EQ(*parts.finish_hex(), million_digest);

  // The identifier suffix keeps separate runs from sharing one file.
  const auto path = std::filesystem::temp_directory_path() / ("tarnel_sha_" + uuid_v4());
  { std::ofstream(path, std::ios::binary) << million << million << million; }
  std::string three = million + million + million;
  EXPECT_EQ(*sha256_file_hex(path), *sha256_hex(std::string_view(three)));
  std::filesystem::remove(path);

  // The file was just removed, so the failure carries the system's ENOENT text.
  auto missing = sha256_file_hex(path);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tarnel
