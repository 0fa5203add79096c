// File descriptors: one owning type, and whole reads and writes that go on
// after short counts and retry what a signal interrupted (EINTR). Failures
// carry the operating system's text ("No such file or directory (os error 2)").
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/base/result.hpp"

namespace tarnel {

// Owns one descriptor and closes it on every way out.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();  // closes without a check; see close()

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // A close whose failure matters (a written file).
  Status close();

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added.
Result<Fd> open_fd(const std::filesystem::path& path, int flags, mode_t mode = 0);

// One read of up to `size` bytes: 0 at the end.
Result<std::size_t> read_some(int fd, void* data, std::size_t size);

// Appends everything from the current offset to the end.
Status read_to_end(int fd, std::string& out);

// Writes all `size` bytes (at `offset` for pwrite_fully).
Status write_fully(int fd, const void* data, std::size_t size);
Status pwrite_fully(int fd, const void* data, std::size_t size, off_t offset);

// The whole file, reserved at its size when it is a regular file.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The whole file when it is a regular file (a link is followed); anything
// else fails before a byte is read, without waiting: "Is a directory (os
// error 21)" for a directory, "not a regular file" for a FIFO, a device or
// a socket, which could block or never end.
Result<std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace tarnel
