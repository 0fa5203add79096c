#include "platform/zip/zip_writer.hpp"

#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/base/os_error.hpp"
#include "platform/base/private_file.hpp"
#include "platform/unicode/utf8.hpp"

namespace tarnel {
namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFEull;  // 0xFFFFFFFF would mean Zip64
constexpr std::uint16_t kFlagUtf8 = 1u << 11;

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The UTF-8 flag is set for a name that needs it and is UTF-8; any other
// name goes out as its bytes, unflagged.
bool needs_utf8_flag(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return is_valid_utf8(s);
  }
  return false;
}

// MS-DOS date and time fields of a UTC time.
void dos_time(std::time_t t, std::uint16_t& time_field, std::uint16_t& date_field) {
  std::tm tm{};
  if (!gmtime_r(&t, &tm) || tm.tm_year < 80) {
    time_field = 0;
    date_field = (1 << 5) | 1;  // 1980-01-01
    return;
  }
  if (tm.tm_year > 207) {  // 2107 is the last year the field holds
    tm.tm_year = 207, tm.tm_mon = 11, tm.tm_mday = 31, tm.tm_hour = 23, tm.tm_min = 59,
    tm.tm_sec = 58;
  }
  time_field = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date_field =
      static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

Result<std::string> deflate_raw(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail("deflate: initialisation failed");
  }
  std::string out(deflateBound(&z, data.size()), '\0');
  constexpr std::size_t kStep = 1u << 30;  // avail_in and avail_out are 32-bit
  std::size_t in_done = 0, out_done = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    std::size_t in_step = std::min(kStep, data.size() - in_done);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + in_done));
    z.avail_in = static_cast<uInt>(in_step);
    if (out_done == out.size()) out.resize(out.size() + 4096);
    std::size_t out_step = std::min(kStep, out.size() - out_done);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + out_done);
    z.avail_out = static_cast<uInt>(out_step);
    bool last = in_done + in_step == data.size();
    rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    in_done += in_step - z.avail_in;
    out_done += out_step - z.avail_out;
    if (rc == Z_BUF_ERROR) rc = Z_OK;  // no progress possible this round; go on
  }
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return fail("deflate: compression failed");
  out.resize(out_done);
  return out;
}

Result<std::string> bzip2_compress(std::string_view data) {
  if (data.size() > UINT_MAX / 2) return fail("bzip2: entry too large");
  unsigned int capacity = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  std::string out(capacity, '\0');
  int rc = BZ2_bzBuffToBuffCompress(out.data(), &capacity, const_cast<char*>(data.data()),
                                    static_cast<unsigned int>(data.size()), 9, 0, 30);
  if (rc != BZ_OK) return fail("bzip2: compression failed");
  out.resize(capacity);
  return out;
}

Result<std::string> zstd_compress(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) return fail(std::string("zstd: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::uint16_t version_needed(ZipMethod method) {
  switch (method) {
    case ZipMethod::Bzip2:
      return 46;
    case ZipMethod::Zstd:
      return 63;
    default:
      return 20;
  }
}

}  // namespace

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path) {
  auto fd = open_private_output(path);  // the copy is the user's alone
  if (!fd) return fd.take_error();
  return ZipWriter(*fd);
}

ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : fd_(other.fd_),
      open_entry_(other.open_entry_),
      finished_(other.finished_),
      offset_(other.offset_),
      current_(std::move(other.current_)),
      data_(std::move(other.data_)),
      entries_(std::move(other.entries_)) {
  other.fd_ = -1;
}

ZipWriter::~ZipWriter() {
  if (fd_ < 0) return;
  if (!finished_ && finish()) return;  // finish() closed the file
  if (fd_ >= 0) ::close(fd_);
}

Status ZipWriter::write_bytes(std::string_view bytes) {
  if (Status st = write_fully(fd_, bytes.data(), bytes.size()); !st) return st;
  offset_ += bytes.size();
  return {};
}

Status ZipWriter::start_entry(std::string_view name, ZipMethod method, std::time_t mtime,
                              std::uint32_t unix_mode) {
  if (fd_ < 0 || finished_) return fail("archive already finished");
  if (open_entry_) {
    Status ended = end_entry();
    if (!ended) return ended;
  }
  if (!zip_method_supported(static_cast<std::uint16_t>(method))) {
    return fail("unsupported compression method");
  }
  if (name.size() > 0xFFFF) return fail("entry name too long");
  if (entries_.size() >= 0xFFFF) return fail("too many entries for a Zip archive without Zip64");
  current_ = Central{};
  current_.name = std::string(name);
  current_.method = static_cast<std::uint16_t>(method);
  current_.version = version_needed(method);
  current_.flags = needs_utf8_flag(name) ? kFlagUtf8 : 0;
  dos_time(mtime, current_.dos_time, current_.dos_date);
  current_.external_attributes = unix_mode << 16;
  data_.clear();
  open_entry_ = true;
  return {};
}

Status ZipWriter::write(std::string_view data) {
  if (!open_entry_) return fail("no entry started");
  if (data_.size() + data.size() > kMax32) return fail("entry too large for a Zip archive without Zip64");
  data_.append(data);
  return {};
}

Status ZipWriter::end_entry() {
  open_entry_ = false;
  Central& e = current_;
  e.crc = static_cast<std::uint32_t>(
      crc32_z(0L, reinterpret_cast<const Bytef*>(data_.data()), data_.size()));
  e.size = static_cast<std::uint32_t>(data_.size());
  std::string compressed_storage;
  std::string_view payload = data_;
  Result<std::string> packed = std::string();
  switch (static_cast<ZipMethod>(e.method)) {
    case ZipMethod::Stored:
      break;
    case ZipMethod::Deflate:
      packed = deflate_raw(data_);
      break;
    case ZipMethod::Bzip2:
      packed = bzip2_compress(data_);
      break;
    case ZipMethod::Zstd:
      packed = zstd_compress(data_);
      break;
  }
  if (!packed) return packed.take_error();
  if (e.method != static_cast<std::uint16_t>(ZipMethod::Stored)) {
    compressed_storage = std::move(packed.value());
    payload = compressed_storage;
  }
  if (payload.size() > kMax32 || offset_ > kMax32) {
    return fail("archive too large for Zip without Zip64");
  }
  e.compressed_size = static_cast<std::uint32_t>(payload.size());
  e.offset = static_cast<std::uint32_t>(offset_);

  std::string header;
  header.reserve(30 + e.name.size());
  put32(header, 0x04034b50);
  put16(header, e.version);
  put16(header, e.flags);
  put16(header, e.method);
  put16(header, e.dos_time);
  put16(header, e.dos_date);
  put32(header, e.crc);
  put32(header, e.compressed_size);
  put32(header, e.size);
  put16(header, static_cast<std::uint16_t>(e.name.size()));
  put16(header, 0);  // no extra field
  header.append(e.name);
  Status s = write_bytes(header);
  if (s) s = write_bytes(payload);
  data_.clear();
  data_.shrink_to_fit();
  if (!s) return s;
  entries_.push_back(std::move(e));
  return {};
}

Status ZipWriter::finish() {
  if (fd_ < 0 || finished_) return fail("archive already finished");
  finished_ = true;
  if (open_entry_) {
    Status ended = end_entry();
    if (!ended) return ended;
  }
  if (offset_ > kMax32) return fail("archive too large for Zip without Zip64");
  std::uint64_t cd_start = offset_;
  std::string cd;
  for (const Central& e : entries_) {
    put32(cd, 0x02014b50);
    put16(cd, static_cast<std::uint16_t>((3 << 8) | e.version));  // made by: Unix
    put16(cd, e.version);
    put16(cd, e.flags);
    put16(cd, e.method);
    put16(cd, e.dos_time);
    put16(cd, e.dos_date);
    put32(cd, e.crc);
    put32(cd, e.compressed_size);
    put32(cd, e.size);
    put16(cd, static_cast<std::uint16_t>(e.name.size()));
    put16(cd, 0);  // extra field
    put16(cd, 0);  // comment
    put16(cd, 0);  // disk
    put16(cd, 0);  // internal attributes
    put32(cd, e.external_attributes);
    put32(cd, e.offset);
    cd.append(e.name);
  }
  if (cd.size() > kMax32) return fail("archive too large for Zip without Zip64");
  const std::uint32_t cd_size = static_cast<std::uint32_t>(cd.size());
  put32(cd, 0x06054b50);
  put16(cd, 0);
  put16(cd, 0);
  put16(cd, static_cast<std::uint16_t>(entries_.size()));
  put16(cd, static_cast<std::uint16_t>(entries_.size()));
  put32(cd, cd_size);
  put32(cd, static_cast<std::uint32_t>(cd_start));
  put16(cd, 0);  // no archive comment
  Status written = write_bytes(cd);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && written) return fail(last_os_error_text());
  return written;
}

}  // namespace tarnel
