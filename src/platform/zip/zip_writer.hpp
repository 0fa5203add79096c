// Writing ZIP archives to a file, entry by entry.
//
// Every entry carries exactly what it is given: its name, its method
// (stored, deflate, bzip2 or zstd), a modification time written as UTC, and
// a Unix mode. No extra fields, no comments, no data descriptors, no Zip64:
// an archive that would need Zip64 is refused.
//
// The file is created (or emptied) when the writer is created, readable and
// writable by its owner only. Data is compressed and written as it comes, so
// an entry of any size costs only the compressor's buffers; its local header
// gets the CRC and sizes once the entry ends (the file must be seekable). A
// failure part-way leaves the entries written before it. A writer dropped
// before finish() ends the open entry and writes the central directory of
// what it has written, as far as the file still takes it.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/zip/zip_reader.hpp"

namespace tarnel {

class ZipWriter {
 public:
  // Creates or empties the file at `path`. Failure: the OS error text.
  static Result<ZipWriter> create(const std::filesystem::path& path);

  ZipWriter(ZipWriter&& other) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ~ZipWriter();

  // Ends the current entry, if any, and starts the next one. `mtime` is Unix
  // seconds; times before 1980 are written as 1980-01-01 00:00:00.
  Status start_entry(std::string_view name, ZipMethod method, std::time_t mtime,
                     std::uint32_t unix_mode);

  // Appends data to the current entry.
  Status write(std::string_view data);

  // Ends the current entry and writes the central directory. The writer
  // takes nothing more afterwards.
  Status finish();

 private:
  struct Central {
    std::string name;
    std::uint16_t method = 0;
    std::uint16_t version = 20;
    std::uint16_t flags = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t size = 0;
    std::uint32_t external_attributes = 0;
    std::uint32_t offset = 0;
  };

  // The compressor of the open entry.
  struct Packer;
  struct PackerDeleter {
    void operator()(Packer* p) const;
  };

  explicit ZipWriter(int fd);
  Status end_entry();
  Status write_bytes(std::string_view bytes);
  Status pack(std::string_view data, bool last);

  int fd_ = -1;
  bool open_entry_ = false;
  bool finished_ = false;
  std::uint64_t offset_ = 0;
  Central current_;
  std::uint64_t header_offset_ = 0;
  std::uint64_t size_ = 0, compressed_size_ = 0;
  std::unique_ptr<Packer, PackerDeleter> packer_;
  std::vector<Central> entries_;
};

}  // namespace tarnel
