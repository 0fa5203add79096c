// Test-only ZIP archive builder, independent of the production writer, so
// that reader tests do not lean on the code they check. It can also write
// what a correct writer never would: wrong CRCs, lying sizes, encryption
// flags, unknown methods.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnel::test {

struct BuilderEntry {
  std::string name{};
  std::string data{};
  std::uint16_t method = 0;  // 0 stored, 8 deflate, 12 bzip2, 93 zstd; others: data stored raw
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = (1 << 5) | 1;
  std::uint32_t external_attributes = 0100644u << 16;
  std::string extra{};  // extra field, local and central
  bool encrypted = false;
  bool bad_crc = false;
  bool understate_size = false;  // declare one byte less than the data holds
};

// A whole archive in memory.
std::string build_zip(const std::vector<BuilderEntry>& entries, const std::string& comment = "");

// The entries of an archive as its central directory lists them, with the
// raw header fields a test checks.
struct CentralRecord {
  std::string name;
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc = 0;
  std::uint32_t external_attributes = 0;
  std::uint16_t central_extra_size = 0;
  std::uint16_t local_extra_size = 0;
  std::uint16_t comment_size = 0;
};
struct ParsedZip {
  std::vector<CentralRecord> entries;
  std::uint16_t archive_comment_size = 0;
};
// Parses a well-formed archive without Zip64; aborts the test on a fault.
ParsedZip parse_zip(const std::string& bytes);

// Runs a shell command, returns its exit status and (merged) output.
int run_command(const std::string& command, std::string* output = nullptr);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

// A fresh empty directory for one test.
std::string temp_dir();

}  // namespace tarnel::test
