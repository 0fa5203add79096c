/*
 * Reads Zip archives through libzip, from memory or from a file descriptor. Both paths meet in
 * open_source, which puts the archive into a State that the ZipReader owns and that discards the
 * archive. Entries are addressed by index: locate finds one by exact raw name, open_entry refuses
 * encryption and unknown methods, and read_into streams the bytes to a sink in 64 KiB reads.
 * Zstandard entries are read still compressed and decoded here, with zlib computing their CRC-32.
 * Each read is held to the per-entry limit and to what remains of the total limit, which
 * total_read tracks across all reads.
 */
#include "platform/zip/zip_reader.hpp"

#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "platform/base/os_error.hpp"

namespace tarnel {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

std::string invalid(std::string_view what) { return "invalid Zip archive: " + std::string(what); }
std::string unsupported(std::string_view what) { return "unsupported Zip archive: " + std::string(what); }

// Our texts for libzip's error codes.
std::string describe(zip_error_t* error) {
  // The four I/O codes keep libzip's own text; codes not listed become an invalid-archive message
  // carrying that text.
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOZIP:
      return invalid("could not find the end of the central directory");
    case ZIP_ER_INCONS:
      return invalid("inconsistent archive structure");
    case ZIP_ER_CRC:
      return invalid("CRC-32 mismatch");
    case ZIP_ER_EOF:
      return invalid("unexpected end of data");
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
      return invalid("corrupt compressed data");
    case ZIP_ER_MULTIDISK:
      return unsupported("multi-disk archive");
    case ZIP_ER_COMPNOTSUPP:
      return unsupported("compression method");
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return unsupported("encrypted file");
    case ZIP_ER_MEMORY:
      return "out of memory";
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
    case ZIP_ER_OPEN:
      return zip_error_strerror(error);
    default:
      return invalid(zip_error_strerror(error));
  }
}

}  // namespace

bool zip_method_supported(std::uint16_t method) {
  // The cast lets any 16-bit value be switched on; any method number other than the four named
  // falls out of the switch and gives false.
  switch (static_cast<ZipMethod>(method)) {
    case ZipMethod::Stored:
    case ZipMethod::Deflate:
    case ZipMethod::Bzip2:
    case ZipMethod::Zstd:
      return true;
  }
  return false;
}

// Owns the archive, which zip_discard closes without writing anything back. total_read sums the
// bytes of each successful read_into over the reader's life.
struct ZipReader::State {
  zip_t* archive = nullptr;
  ZipLimits limits;
  std::uint64_t total_read = 0;
  ~State() {
    if (archive) zip_discard(archive);
  }
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(std::string_view bytes, ZipLimits limits) {
  // libzip takes no data as a new, empty archive; as input it is none.
  if (bytes.empty()) return fail(invalid("no data"));
  zip_error_t error;
  zip_error_init(&error);
  // With freep 0 libzip does not free the bytes, so the caller's buffer must outlive the reader.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = describe(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  return open_source(source, limits, error);
}

Result<ZipReader> ZipReader::open_source(zip_source_t* source, ZipLimits limits, zip_error_t& error) {
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    // A source that failed to open is still the caller's to free; once opened, the archive owns
    // it.
    zip_source_free(source);
    std::string text = describe(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);
  auto state = std::make_unique<State>();
  state->archive = archive;
  state->limits = limits;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  // Returning here destroys state, whose destructor discards the archive.
  if (count < 0) return fail(invalid("unreadable central directory"));
  if (static_cast<std::uint64_t>(count) > limits.max_entries) {
    return fail(unsupported("too many entries (" + std::to_string(count) + ")"));
  }
  return ZipReader(std::move(state));
}

Result<ZipReader> ZipReader::open_file(int fd, ZipLimits limits) {
  // The reader keeps a descriptor of its own, closed with it.
  const int own = ::dup(fd);
  if (own < 0) return fail(last_os_error_text());
  std::FILE* file = ::fdopen(own, "rb");
  if (!file) {
    std::string text = last_os_error_text();
    ::close(own);
    return fail(text);
  }
  struct stat st {};
  // An empty file is refused with the same text as an empty buffer.
  if (::fstat(own, &st) != 0 || st.st_size == 0) {
    std::string text = st.st_size == 0 ? invalid("no data") : last_os_error_text();
    // Closing the stream also closes the duplicated descriptor.
    std::fclose(file);
    return fail(text);
  }
  zip_error_t error;
  zip_error_init(&error);
  // From the file's start to its end, whatever its offset now; the source
  // closes the file when it is freed.
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
  if (!source) {
    // No source was created, so the stream still belongs to this function.
    std::fclose(file);
    std::string text = describe(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  return open_source(source, limits, error);
}

std::uint64_t ZipReader::entry_count() const {
  zip_int64_t count = zip_get_num_entries(state_->archive, 0);
  // An error count from libzip is treated as an empty archive.
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// A linear scan over raw stored names, comparing bytes exactly with no encoding conversion; with
// duplicate names the lowest index wins.
Result<std::uint64_t> ZipReader::locate(std::string_view name) const {
  std::uint64_t count = entry_count();
  for (std::uint64_t i = 0; i < count; ++i) {
    const char* entry_name = zip_get_name(state_->archive, i, ZIP_FL_ENC_RAW);
    if (entry_name && std::string_view(entry_name) == name) return i;
  }
  return fail("specified file not found in archive");
}

// Only ASCII A to Z are folded. The name returned is the later entry as stored, so "README"
// followed by "readme" gives "readme"; entries without a name are skipped.
std::optional<std::string> ZipReader::duplicate_name(bool fold_ascii_case) const {
  std::unordered_set<std::string> names;
  const std::uint64_t count = entry_count();
  names.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const char* entry_name = zip_get_name(state_->archive, i, ZIP_FL_ENC_RAW);
    if (!entry_name) continue;
    std::string key(entry_name);
    if (fold_ascii_case) {
      for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    }
    if (!names.insert(std::move(key)).second) return std::string(entry_name);
  }
  return std::nullopt;
}

Result<ZipEntry> ZipReader::open_entry(std::uint64_t index) const {
  if (index >= entry_count()) return fail("specified file not found in archive");
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(state_->archive, index, ZIP_FL_ENC_RAW, &st) != 0) {
    return fail(describe(zip_get_error(state_->archive)));
  }
  // Encryption is refused only when libzip reports the field as known.
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
    return fail(unsupported("encrypted file"));
  }
  // An unknown method is refused just like an unsupported one.
  if (!(st.valid & ZIP_STAT_COMP_METHOD) || !zip_method_supported(st.comp_method)) {
    return fail(unsupported("compression method " + std::to_string(st.comp_method)));
  }
  ZipEntry entry;
  entry.index = index;
  entry.name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
  entry.method = static_cast<ZipMethod>(st.comp_method);
  // An unknown size is reported as 0.
  entry.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  return entry;
}

namespace {

// Closes a libzip file on every path out.
struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using FileHandle = std::unique_ptr<zip_file_t, FileCloser>;

}  // namespace

Result<std::string> ZipReader::read(std::uint64_t index) {
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  // The declared size is checked against the data, so reserving it costs at
  // most the pages that data touches; reserving spares the copies growth
  // would make (up to twice the entry at once).
  if (index < entry_count() && zip_stat_index(state_->archive, index, ZIP_FL_ENC_RAW, &st) == 0 &&
      (st.valid & ZIP_STAT_SIZE) && st.size <= state_->limits.max_entry_size) {
    // Reserving happens only when the declared size is within the per-entry limit; if stat fails,
    // read_into reports the error.
    out.reserve(st.size);
  }
  Status read = read_into(index, [&](std::string_view piece) -> Status {
    out.append(piece);
    return {};
  });
  if (!read) return fail(read.error());
  return out;
}

Status ZipReader::read_into(std::uint64_t index, const std::function<Status(std::string_view)>& sink) {
  auto entry = open_entry(index);
  if (!entry) return fail(entry.error());
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(state_->archive, index, ZIP_FL_ENC_RAW, &st) != 0) {
    return fail(describe(zip_get_error(state_->archive)));
  }
  const ZipLimits& limits = state_->limits;
  // What remains of the total limit; the min keeps the subtraction from wrapping once total_read
  // has reached it.
  std::uint64_t budget = limits.max_total_size - std::min(limits.max_total_size, state_->total_read);
  // With a 10 MiB entry limit, a 50 MiB total and 45 MiB already read, the cap is 5 MiB.
  std::uint64_t cap = std::min(limits.max_entry_size, budget);
  const std::string too_large = unsupported("entry larger than the size limit");
  const bool sized = st.valid & ZIP_STAT_SIZE;
  // A declared size over the cap is refused before any data is read.
  if (sized && st.size > cap) return fail(too_large);

  bool zstd = entry->method == ZipMethod::Zstd;
  // libzip has no zstd decoder: take the raw bytes and decode them here.
  FileHandle file(zip_fopen_index(state_->archive, index, zstd ? ZIP_FL_COMPRESSED : 0));
  if (!file) return fail(describe(zip_get_error(state_->archive)));

  std::uint64_t total = 0;
  // Hands a piece on, keeping the whole within the cap and the declared
  // size; a sink failure is returned as it is.
  auto deliver = [&](const char* data, std::size_t n) -> Status {
    if (n == 0) return {};
    if (total + n > cap) return fail(too_large);
    // Data beyond the declared size fails before the sink receives it.
    if (sized && total + n > st.size) return fail(invalid("entry size does not match its header"));
    total += n;
    return sink(std::string_view(data, n));
  };
  std::vector<char> buffer(kChunk);

  if (!zstd) {
    for (;;) {
      zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
      if (n < 0) return fail(describe(zip_file_get_error(file.get())));
      if (n == 0) break;
      if (Status s = deliver(buffer.data(), static_cast<std::size_t>(n)); !s) return s;
    }
  } else {
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(),
                                                                      &ZSTD_freeDStream);
    if (!stream) return fail("out of memory");
    ZSTD_initDStream(stream.get());
    std::vector<char> decoded(ZSTD_DStreamOutSize());
    // Only an incomplete result from the decoder leaves this non-zero; the input check below
    // relies on it.
    std::size_t pending = 1;  // non-zero while a frame is incomplete
    bool any_input = false;
    uLong crc = crc32_z(0L, Z_NULL, 0);
    auto deliver_checked = [&](std::size_t n) -> Status {
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(decoded.data()), n);
      return deliver(decoded.data(), n);
    };
    for (;;) {
      zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
      if (n < 0) return fail(describe(zip_file_get_error(file.get())));
      if (n == 0) break;
      any_input = true;
      ZSTD_inBuffer in{buffer.data(), static_cast<std::size_t>(n), 0};
      // Each call may consume only part of the input when the output buffer fills, so the loop
      // repeats until all of it is taken.
      while (in.pos < in.size) {
        ZSTD_outBuffer o{decoded.data(), decoded.size(), 0};
        pending = ZSTD_decompressStream(stream.get(), &o, &in);
        if (ZSTD_isError(pending)) return fail(invalid("corrupt zstd data"));
        if (Status s = deliver_checked(o.pos); !s) return s;
      }
      // Flush what the decoder still holds for this input.
      while (pending != 0) {
        ZSTD_outBuffer o{decoded.data(), decoded.size(), 0};
        ZSTD_inBuffer none{nullptr, 0, 0};
        pending = ZSTD_decompressStream(stream.get(), &o, &none);
        if (ZSTD_isError(pending)) return fail(invalid("corrupt zstd data"));
        if (Status s = deliver_checked(o.pos); !s) return s;
        // A partly filled buffer means the decoder holds nothing more to emit without new input.
        if (o.pos < o.size) break;  // needs more input
      }
    }
    // No compressed bytes at all, or a frame still open at the end, counts as truncated.
    if (!any_input || pending != 0) return fail(invalid("truncated zstd data"));
    // Compared only when the archive records a CRC.
    if ((st.valid & ZIP_STAT_CRC) && crc != st.crc) return fail(invalid("CRC-32 mismatch"));
  }
  // Short data fails as well, not only data that overruns the declared size.
  if (sized && total != st.size) return fail(invalid("entry size does not match its header"));
  // Counted only on success; a failed read does not use up the total limit, even though the sink
  // has already received bytes.
  state_->total_read += total;
  return {};
}

}  // namespace tarnel
