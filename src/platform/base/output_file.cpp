/*
 * Buffered writer over a descriptor from open_private_output: write() gathers small pieces in a 64
 * KiB string and sends large ones straight to write_fully, and close() flushes, then closes. After
 * close() or a move the descriptor is -1, so later writes fail and the destructor closes nothing.
 */
#include "platform/base/output_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/os_error.hpp"
#include "platform/base/private_file.hpp"

namespace tarnel {

namespace {
constexpr std::size_t BUFFER_SIZE = 64 * 1024;
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  auto fd = open_private_output(path);
  if (!fd) return fd.take_error();
  return OutputFile(*fd);
}

OutputFile::OutputFile(int fd) : fd_(fd) { buffer_.reserve(BUFFER_SIZE); }

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)) {
  other.fd_ = -1;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}


Status OutputFile::write_all(const char* data, std::size_t size) { return write_fully(fd_, data, size); }

Status OutputFile::flush() {
  if (buffer_.empty()) return {};
  // The buffer is cleared even when the write fails, so a later flush does not write those bytes
  // again.
  Status st = write_all(buffer_.data(), buffer_.size());
  buffer_.clear();
  return st;
}

Status OutputFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail("file is closed");
  // Example: with 60 KiB buffered, a 3 KiB piece is appended (63 ≤ 64), while a 5 KiB piece first
  // flushes the 60 KiB and is then buffered alone.
  if (buffer_.size() + bytes.size() <= BUFFER_SIZE) {
    buffer_.append(bytes);
    return {};
  }
  if (Status st = flush(); !st) return st;
  if (bytes.size() < BUFFER_SIZE) {
    buffer_.append(bytes);
    return {};
  }
  return write_all(bytes.data(), bytes.size());
}

Status OutputFile::write(std::span<const std::uint8_t> bytes) {
  return write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Status OutputFile::close() {
  if (fd_ < 0) return fail("file is closed");
  Status st = flush();
  int fd = fd_;
  fd_ = -1;
  // A close failure is reported only when the flush succeeded, so the first error is the one
  // returned.
  if (::close(fd) != 0 && st) return fail(last_os_error_text());
  return st;
}

}  // namespace tarnel
