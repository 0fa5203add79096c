/*
 * Test helpers that write ZIP archives byte by byte, with switches for producing faulty ones, and
 * read back the central-directory fields the tests check. build_zip writes each local header and
 * its data while collecting the matching central record, then appends the central directory and
 * the end record. parse_zip finds the last end record, walks the central records, and follows each
 * one's offset to check its local header. Small helpers run shell commands and read and write
 * files.
 */
#include "zip_builder.hpp"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarnel::test {
namespace {

// ZIP fields are little-endian, low byte first; for example, 0x0314 is written as 14 03.
void le16(std::string& s, std::uint32_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char((v >> 8) & 0xFF));
}
void le32(std::string& s, std::uint32_t v) {
  le16(s, v & 0xFFFF);
  le16(s, v >> 16);
}
// Bounds-checked, so a truncated or corrupt archive throws instead of reading past the string.
std::uint32_t rd16(const std::string& s, std::size_t p) {
  if (p + 2 > s.size()) throw std::runtime_error("parse_zip: out of bounds");
  return std::uint8_t(s[p]) | std::uint32_t(std::uint8_t(s[p + 1])) << 8;
}
// Two 16-bit reads joined, low half first: the bytes 50 4B 03 04 give 0x04034b50.
std::uint32_t rd32(const std::string& s, std::size_t p) { return rd16(s, p) | rd16(s, p + 2) << 16; }

// Method numbers are ZIP's: 8 is raw deflate, 12 is bzip2 and 93 is zstd. Any other method,
// including 0, stores the data unchanged.
std::string compress(std::uint16_t method, const std::string& data) {
  if (method == 8) {
    z_stream z{};
    // Window bits of -15 give raw deflate with no zlib header or trailer, which is the form ZIP
    // stores.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef*)out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    // Shrinks the buffer to the bytes deflate actually wrote.
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
  }
  if (method == 12) {
    // The buffer is twice the input plus 1024 bytes; the call then sets len to the compressed
    // size, which the resize below uses.
    unsigned len = unsigned(data.size() * 2 + 1024);
    std::string out(len, '\0');
    BZ2_bzBuffToBuffCompress(out.data(), &len, (char*)data.data(), unsigned(data.size()), 1, 0, 0);
    out.resize(len);
    return out;
  }
  if (method == 93) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 1));
    return out;
  }
  return data;
}

}  // namespace

std::string build_zip(const std::vector<BuilderEntry>& entries, const std::string& comment) {
  std::string out, central;
  for (const BuilderEntry& e : entries) {
    std::string body = compress(e.method, e.data);
    // The CRC is taken over the uncompressed data, as ZIP requires.
    std::uint32_t crc = (std::uint32_t)crc32(0, (const Bytef*)e.data.data(), (uInt)e.data.size());
    // Flipping bits makes the stored CRC disagree with the data, in both headers.
    if (e.bad_crc) crc ^= 0x5A5A5A5A;
    // Records one byte less than the real uncompressed size, in the local and central headers
    // alike.
    std::uint32_t size = (std::uint32_t)e.data.size() - (e.understate_size ? 1 : 0);
    std::uint16_t flags = e.encrypted ? 1 : 0;
    // The local header's offset is kept for the central record to point back to.
    std::uint32_t offset = (std::uint32_t)out.size();
    le32(out, 0x04034b50);
    le16(out, 20);
    le16(out, flags);
    le16(out, e.method);
    le16(out, e.dos_time);
    le16(out, e.dos_date);
    le32(out, crc);
    le32(out, (std::uint32_t)body.size());
    le32(out, size);
    le16(out, (std::uint32_t)e.name.size());
    le16(out, (std::uint32_t)e.extra.size());
    out += e.name + e.extra + body;

    le32(central, 0x02014b50);
    // The upper byte 3 marks a Unix host, so readers take the Unix mode from the high 16 bits of
    // the external attributes.
    le16(central, 0x0314);
    le16(central, 20);
    le16(central, flags);
    le16(central, e.method);
    le16(central, e.dos_time);
    le16(central, e.dos_date);
    le32(central, crc);
    le32(central, (std::uint32_t)body.size());
    le32(central, size);
    le16(central, (std::uint32_t)e.name.size());
    le16(central, (std::uint32_t)e.extra.size());
    // The comment length, disk start and internal attributes are all zero.
    le16(central, 0);
    le16(central, 0);
    le16(central, 0);
    le32(central, e.external_attributes);
    le32(central, offset);
    central += e.name + e.extra;
  }
  // The central directory starts right after the last local entry.
  std::uint32_t cd_offset = (std::uint32_t)out.size();
  out += central;
  le32(out, 0x06054b50);
  // The disk numbers are zero and the entry count is written twice: once for this disk and once in
  // total.
  le16(out, 0);
  le16(out, 0);
  le16(out, (std::uint32_t)entries.size());
  le16(out, (std::uint32_t)entries.size());
  le32(out, (std::uint32_t)central.size());
  le32(out, cd_offset);
  le16(out, (std::uint32_t)comment.size());
  out += comment;
  return out;
}

ParsedZip parse_zip(const std::string& s) {
  ParsedZip z;
  // The last end signature is taken, since the archive comment follows the end record.
  std::size_t eocd = s.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) throw std::runtime_error("parse_zip: no end record");
  // In the end record, the entry count sits at offset 10, the central directory's offset at 16 and
  // the comment length at 20.
  std::uint32_t count = rd16(s, eocd + 10);
  std::size_t p = rd32(s, eocd + 16);
  z.archive_comment_size = (std::uint16_t)rd16(s, eocd + 20);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (rd32(s, p) != 0x02014b50) throw std::runtime_error("parse_zip: bad central header");
    CentralRecord r;
    r.version_made_by = (std::uint16_t)rd16(s, p + 4);
    r.flags = (std::uint16_t)rd16(s, p + 8);
    r.method = (std::uint16_t)rd16(s, p + 10);
    r.dos_time = (std::uint16_t)rd16(s, p + 12);
    r.dos_date = (std::uint16_t)rd16(s, p + 14);
    r.crc = rd32(s, p + 16);
    std::uint32_t name_len = rd16(s, p + 28);
    r.central_extra_size = (std::uint16_t)rd16(s, p + 30);
    r.comment_size = (std::uint16_t)rd16(s, p + 32);
    r.external_attributes = rd32(s, p + 38);
    // Each central record has 46 fixed bytes; the local-header offset is at 42, and the name
    // starts right after the fixed part.
    std::uint32_t local = rd32(s, p + 42);
    r.name = s.substr(p + 46, name_len);
    if (rd32(s, local) != 0x04034b50) throw std::runtime_error("parse_zip: bad local header");
    // The local extra length is read separately because it can differ from the central one.
    r.local_extra_size = (std::uint16_t)rd16(s, local + 28);
    // Advances past the fixed part, the name, the extra field and the comment to the next record.
    p += 46 + name_len + r.central_extra_size + r.comment_size;
    z.entries.push_back(r);
  }
  return z;
}

int run_command(const std::string& command, std::string* output) {
  // stderr is merged into the pipe, so the captured output holds diagnostics too.
  std::string full = command + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = pclose(pipe);
  if (output) *output = text;
  // Returns -1 when popen fails or when the command did not exit normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string temp_dir() {
  std::string tmpl = ::testing::TempDir() + "tarnel-zip-XXXXXX";
  // mkdtemp replaces the X's in place and creates the directory.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace tarnel::test
