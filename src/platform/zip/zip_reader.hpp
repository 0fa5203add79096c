// Reading ZIP archives, held in memory or read from an open file.
//
// Entries are found by exact (byte-equal, case-sensitive) name or by index
// and read decompressed with their CRC-32 checked. An archive may hold two
// entries of one name (readers then disagree on which one counts):
// duplicate_name() finds them, for callers that refuse such archives. Stored, deflate, bzip2
// and zstd entries are read; any other method and every encrypted entry is
// refused when the entry is opened.
//
// Nothing the archive declares is trusted: the number of entries, each
// entry's decompressed size and the total decompressed by one reader are
// capped (ZipLimits), and the data read must match the declared size and
// CRC.
//
// Error texts take one of the forms
//   "invalid Zip archive: {fault}"
//   "unsupported Zip archive: {feature}"
//   "specified file not found in archive"
// or an I/O error's description alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

struct zip_source;  // libzip's, kept out of this header
struct zip_error;

namespace tarnel {

// Compression methods by their numbers in the ZIP format.
enum class ZipMethod : std::uint16_t {
  Stored = 0,
  Deflate = 8,
  Bzip2 = 12,
  Zstd = 93,
};

// True for the four methods this module reads and writes.
bool zip_method_supported(std::uint16_t method);

struct ZipLimits {
  std::uint64_t max_entries = 65535;
  std::uint64_t max_entry_size = std::uint64_t{1} << 30;  // 1 GiB
  std::uint64_t max_total_size = std::uint64_t{2} << 30;  // 2 GiB per reader
};

// An opened entry: its index, raw name bytes, compression method and the
// decompressed size the archive declares (reading checks it).
struct ZipEntry {
  std::uint64_t index = 0;
  std::string name;
  ZipMethod method = ZipMethod::Stored;
  std::uint64_t size = 0;
};

class ZipReader {
 public:
  // Opens the archive over `bytes`, which are borrowed: they must outlive the
  // reader and stay unchanged.
  static Result<ZipReader> open(std::string_view bytes, ZipLimits limits = {});

  // Opens the archive in the regular file open as `fd`, from its start,
  // reading only what is asked of it: the central directory, then the
  // entries read. The reader keeps a descriptor of its own; the file must
  // stay unchanged while it is open.
  static Result<ZipReader> open_file(int fd, ZipLimits limits = {});

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  std::uint64_t entry_count() const;

  // The index of the entry named exactly `name`.
  Result<std::uint64_t> locate(std::string_view name) const;

  // The first entry name that an earlier entry has already, compared byte
  // for byte or, with `fold_ascii_case`, with A-Z and a-z taken as equal;
  // nothing when every name is distinct.
  std::optional<std::string> duplicate_name(bool fold_ascii_case) const;

  // The entry at `index` with its name and method; fails for an index out of
  // range, an encrypted entry or an unsupported method.
  Result<ZipEntry> open_entry(std::uint64_t index) const;

  // The whole decompressed data of the entry at `index`, its size and CRC
  // checked, within the limits.
  Result<std::string> read(std::uint64_t index);

  // The same data handed to `sink` piece by piece, in order, so that no
  // whole copy of it is held. The size and CRC are checked as the data
  // goes: a fault shows only after earlier pieces went to the sink. A
  // failing sink ends the read with its own error.
  Status read_into(std::uint64_t index, const std::function<Status(std::string_view)>& sink);

 private:
  struct State;
  explicit ZipReader(std::unique_ptr<State> state);
  static Result<ZipReader> open_source(::zip_source* source, ZipLimits limits, ::zip_error& error);
  std::unique_ptr<State> state_;
};

}  // namespace tarnel
