/*
 * Streams ZIP entries straight to a file descriptor: start_entry writes a local header with zeroed
 * CRC and sizes, write feeds data through a per-entry Packer that compresses it and hands its
 * output to write_bytes, and end_entry flushes the Packer and patches the header in place. Each
 * ended entry's central record is kept in entries_, and finish writes them all with the end
 * record, then closes the file. offset_ tracks the file's length throughout, and each 32-bit field
 * is checked against kMax32 before it is written, since no Zip64 records are produced.
 */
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

// The bound for every size, offset and CRC-adjacent field written as 32 bits.
constexpr std::uint64_t kMax32 = 0xFFFFFFFEull;  // 0xFFFFFFFF would mean Zip64
// General-purpose flag bit 11: the name bytes are UTF-8.
constexpr std::uint16_t kFlagUtf8 = 1u << 11;

// Little-endian, as every ZIP field is: put16(out, 0x0102) appends 0x02 then 0x01.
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
  // An ASCII-only name returns false without validation; the first byte at or above 0x80 makes the
  // answer depend on the whole name being valid UTF-8.
  for (unsigned char c : s) {
    if (c >= 0x80) return is_valid_utf8(s);
  }
  return false;
}

// MS-DOS date and time fields of a UTC time.
void dos_time(std::time_t t, std::uint16_t& time_field, std::uint16_t& date_field) {
  std::tm tm{};
  // When gmtime_r fails or gives a year before 1980 (tm_year counts from 1900), the earliest DOS
  // date is used with time zero.
  if (!gmtime_r(&t, &tm) || tm.tm_year < 80) {
    time_field = 0;
    date_field = (1 << 5) | 1;  // 1980-01-01
    return;
  }
  if (tm.tm_year > 207) {  // 2107 is the last year the field holds
    tm.tm_year = 207, tm.tm_mon = 11, tm.tm_mday = 31, tm.tm_hour = 23, tm.tm_min = 59,
    tm.tm_sec = 58;
  }
  // Seconds are stored halved, so 13:45:30 and 13:45:31 both give (13<<11)|(45<<5)|15 = 28079; the
  // date packs years since 1980 into seven bits, then month 1-12 and day.
  time_field = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date_field =
      static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// The size of the one output buffer each Packer reuses for every compressor call.
constexpr std::size_t kOutChunk = 256 * 1024;
// Larger input is fed in 1 GiB steps so avail_in never exceeds its counter.
constexpr std::size_t kInStep = 1u << 30;  // the compressors count in 32 bits

void put32_at(char* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The "version needed to extract" field: 46 for bzip2, 63 for zstd, 20 for stored and deflate.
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

// One streaming compressor per entry; `run` compresses a piece (all of it,
// or with `last` everything that is left) and hands each full output buffer
// to `emit`.
struct ZipWriter::Packer {
  ZipMethod method = ZipMethod::Stored;
  z_stream z{};
  bz_stream bz{};
  ZSTD_CStream* zstd = nullptr;
  // Set only after initialisation succeeded, so the destructor never ends a stream that was not
  // set up.
  bool started = false;
  std::string out = std::string(kOutChunk, '\0');

  Status start(ZipMethod m) {
    method = m;
    switch (method) {
      case ZipMethod::Stored:
        break;
      case ZipMethod::Deflate:
        // Negative window bits give raw deflate with no zlib header or trailer, the form ZIP's
        // method 8 holds.
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
          return fail("deflate: initialisation failed");
        }
        break;
      case ZipMethod::Bzip2:
        if (BZ2_bzCompressInit(&bz, 9, 0, 30) != BZ_OK) return fail("bzip2: initialisation failed");
        break;
      case ZipMethod::Zstd:
        zstd = ZSTD_createCStream();
        // Level 3 is zstd's default level.
        if (zstd == nullptr || ZSTD_isError(ZSTD_initCStream(zstd, 3))) return fail("zstd: initialisation failed");
        break;
    }
    started = true;
    return {};
  }

  template <typename Emit>
  Status run(std::string_view data, bool last, Emit&& emit) {
    switch (method) {
      case ZipMethod::Stored:
        // Stored data goes out unchanged; the empty final piece from end_entry emits an empty
        // view, which adds no bytes.
        return emit(data);
      case ZipMethod::Deflate: {
        for (;;) {
          std::size_t step = std::min(kInStep, data.size());
          z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
          z.avail_in = static_cast<uInt>(step);
          // Only the step that takes the rest of the final piece asks for Z_FINISH; earlier steps
          // of a large piece use Z_NO_FLUSH.
          const bool final_step = last && step == data.size();
          int rc;
          do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&z, final_step ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR) return fail("deflate: compression failed");
            std::size_t n = out.size() - z.avail_out;
            if (n > 0) {
              if (Status s = emit(std::string_view(out.data(), n)); !s) return s;
            }
          } while (z.avail_out == 0 || (final_step && rc != Z_STREAM_END));
          data.remove_prefix(step);
          if (data.empty()) return {};
        }
      }
      case ZipMethod::Bzip2: {
        for (;;) {
          std::size_t step = std::min(kInStep, data.size());
          bz.next_in = const_cast<char*>(data.data());
          bz.avail_in = static_cast<unsigned int>(step);
          const bool final_step = last && step == data.size();
          int rc;
          do {
            bz.next_out = out.data();
            bz.avail_out = static_cast<unsigned int>(out.size());
            rc = BZ2_bzCompress(&bz, final_step ? BZ_FINISH : BZ_RUN);
            // bzip2's errors are negative; BZ_RUN_OK, BZ_FINISH_OK and BZ_STREAM_END are positive.
            if (rc < 0) return fail("bzip2: compression failed");
            std::size_t n = out.size() - bz.avail_out;
            if (n > 0) {
              if (Status s = emit(std::string_view(out.data(), n)); !s) return s;
            }
          } while (final_step ? rc != BZ_STREAM_END : bz.avail_in > 0);
          data.remove_prefix(step);
          if (data.empty()) return {};
        }
      }
      case ZipMethod::Zstd: {
        // zstd counts in size_t, so the whole piece is handed over at once, without kInStep.
        ZSTD_inBuffer in{data.data(), data.size(), 0};
        for (;;) {
          ZSTD_outBuffer o{out.data(), out.size(), 0};
          std::size_t left = ZSTD_compressStream2(zstd, &o, &in, last ? ZSTD_e_end : ZSTD_e_continue);
          if (ZSTD_isError(left)) return fail(std::string("zstd: ") + ZSTD_getErrorName(left));
          if (o.pos > 0) {
            if (Status s = emit(std::string_view(out.data(), o.pos)); !s) return s;
          }
          // With ZSTD_e_end the returned count is what is still to flush, zero once the frame is
          // complete; otherwise the piece is done when all its input is consumed.
          if (last ? left == 0 : in.pos == in.size) return {};
        }
      }
    }
    return {};
  }

  ~Packer() {
    if (!started) return;
    if (method == ZipMethod::Deflate) deflateEnd(&z);
    if (method == ZipMethod::Bzip2) BZ2_bzCompressEnd(&bz);
    if (zstd != nullptr) ZSTD_freeCStream(zstd);
  }
};

// Defined here, where Packer is complete, so the header can hold a unique_ptr to the incomplete
// type.
void ZipWriter::PackerDeleter::operator()(Packer* p) const { delete p; }

ZipWriter::ZipWriter(int fd) : fd_(fd) {}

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
      header_offset_(other.header_offset_),
      size_(other.size_),
      compressed_size_(other.compressed_size_),
      packer_(std::move(other.packer_)),
      entries_(std::move(other.entries_)) {
  // The moved-from writer's destructor then sees no file and does nothing.
  other.fd_ = -1;
}

ZipWriter::~ZipWriter() {
  if (fd_ < 0) return;
  // A successful finish() set fd_ to -1; if it failed before reaching its close, fd_ is still open
  // and is closed below.
  if (!finished_ && finish()) return;  // finish() closed the file
  if (fd_ >= 0) ::close(fd_);
}

Status ZipWriter::write_bytes(std::string_view bytes) {
  if (Status st = write_fully(fd_, bytes.data(), bytes.size()); !st) return st;
  // offset_ mirrors the file's length, so it is where the next header or the central directory
  // starts.
  offset_ += bytes.size();
  return {};
}

Status ZipWriter::start_entry(std::string_view name, ZipMethod method, std::time_t mtime,
                              std::uint32_t unix_mode) {
  // fd_ is -1 after a move or once finish() closed the file.
  if (fd_ < 0 || finished_) return fail("archive already finished");
  if (open_entry_) {
    Status ended = end_entry();
    if (!ended) return ended;
  }
  if (!zip_method_supported(static_cast<std::uint16_t>(method))) {
    return fail("unsupported compression method");
  }
  if (name.size() > 0xFFFF) return fail("entry name too long");
  // The end record stores the entry count in 16 bits, so 65535 entries is the most.
  if (entries_.size() >= 0xFFFF) return fail("too many entries for a Zip archive without Zip64");
  current_ = Central{};
  current_.name = std::string(name);
  current_.method = static_cast<std::uint16_t>(method);
  current_.version = version_needed(method);
  current_.flags = needs_utf8_flag(name) ? kFlagUtf8 : 0;
  dos_time(mtime, current_.dos_time, current_.dos_date);
  // The Unix mode goes in the high 16 bits: mode 0100644 becomes 0x81A40000.
  current_.external_attributes = unix_mode << 16;
  // Checked before anything is written because this header's offset goes into a 32-bit central
  // directory field.
  if (offset_ > kMax32) return fail("archive too large for Zip without Zip64");
  packer_.reset(new Packer);
  if (Status s = packer_->start(method); !s) {
    packer_.reset();
    return s;
  }
  // The CRC and sizes are not known yet: zeros now, the values once the
  // entry ends.
  header_offset_ = offset_;
  size_ = compressed_size_ = 0;
  // crc32_z with no data returns the initial CRC, which write() extends.
  current_.crc = static_cast<std::uint32_t>(crc32_z(0L, Z_NULL, 0));
  std::string header;
  header.reserve(30 + current_.name.size());
  put32(header, 0x04034b50);
  put16(header, current_.version);
  put16(header, current_.flags);
  put16(header, current_.method);
  put16(header, current_.dos_time);
  put16(header, current_.dos_date);
  // CRC, compressed size and size: zeros until end_entry() patches them at header_offset_ + 14.
  put32(header, 0);
  put32(header, 0);
  put32(header, 0);
  put16(header, static_cast<std::uint16_t>(current_.name.size()));
  put16(header, 0);  // no extra field
  header.append(current_.name);
  if (Status s = write_bytes(header); !s) {
    packer_.reset();
    return s;
  }
  open_entry_ = true;
  return {};
}

Status ZipWriter::pack(std::string_view data, bool last) {
  return packer_->run(data, last, [&](std::string_view packed) -> Status {
    // Checked before the bytes are counted or written, so a refused piece leaves the file
    // unchanged.
    if (compressed_size_ + packed.size() > kMax32) return fail("entry too large for a Zip archive without Zip64");
    compressed_size_ += packed.size();
    return write_bytes(packed);
  });
}

Status ZipWriter::write(std::string_view data) {
  if (!open_entry_) return fail("no entry started");
  // The uncompressed size is checked and counted before compression, and the CRC covers the
  // uncompressed bytes.
  if (size_ + data.size() > kMax32) return fail("entry too large for a Zip archive without Zip64");
  size_ += data.size();
  current_.crc = static_cast<std::uint32_t>(
      crc32_z(current_.crc, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  // An empty write changes neither size nor CRC and needs no compressor call.
  if (data.empty()) return {};
  return pack(data, false);
}

Status ZipWriter::end_entry() {
  // Cleared first so that after a failure neither start_entry nor finish tries to end this entry
  // again.
  open_entry_ = false;
  Central& e = current_;
  Status s = pack({}, true);
  // The compressor is freed whether or not flushing worked.
  packer_.reset();
  if (!s) return s;
  if (offset_ > kMax32) return fail("archive too large for Zip without Zip64");
  e.size = static_cast<std::uint32_t>(size_);
  e.compressed_size = static_cast<std::uint32_t>(compressed_size_);
  e.offset = static_cast<std::uint32_t>(header_offset_);
  char fields[12];
  put32_at(fields, e.crc);
  put32_at(fields + 4, e.compressed_size);
  put32_at(fields + 8, e.size);
  // Signature, version, flags, method, time and date take 4+2+2+2+2+2 = 14 bytes, so the CRC sits
  // at offset 14 of the local header; pwrite leaves offset_ unchanged.
  const off_t at = static_cast<off_t>(header_offset_ + 14);
  if (Status st = pwrite_fully(fd_, fields, sizeof fields, at); !st) return st;
  // Only an entry whose header was patched is listed in the central directory; a failed entry's
  // bytes stay in the file unlisted.
  entries_.push_back(std::move(e));
  return {};
}

Status ZipWriter::finish() {
  if (fd_ < 0 || finished_) return fail("archive already finished");
  // Set before any write so that a repeated finish() or the destructor does not try again after a
  // failure.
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
    // High byte 3 marks the creating system as Unix, so readers take the high half of the external
    // attributes as a mode.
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
  // The central directory's size goes into a 32-bit field of the end record.
  if (cd.size() > kMax32) return fail("archive too large for Zip without Zip64");
  const std::uint32_t cd_size = static_cast<std::uint32_t>(cd.size());
  // End of central directory: this disk and the directory's disk are both 0, then the entry count
  // on this disk and in total.
  put32(cd, 0x06054b50);
  put16(cd, 0);
  put16(cd, 0);
  put16(cd, static_cast<std::uint16_t>(entries_.size()));
  put16(cd, static_cast<std::uint16_t>(entries_.size()));
  put32(cd, cd_size);
  put32(cd, static_cast<std::uint32_t>(cd_start));
  put16(cd, 0);  // no archive comment
  Status written = write_bytes(cd);
  // fd_ is cleared before closing so the destructor never closes it a second time.
  int fd = fd_;
  fd_ = -1;
  // A close error is reported only when the write succeeded; otherwise the write's error is
  // returned.
  if (::close(fd) != 0 && written) return fail(last_os_error_text());
  return written;
}

}  // namespace tarnel
