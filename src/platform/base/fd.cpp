/*
 * Implements the owning descriptor and the loops declared in fd.hpp. Each loop retries a call that
 * EINTR interrupted and turns any other failure into the OS error text. open_fd is the one way a
 * path becomes an Fd here. read_whole_file and read_regular_file open through it, then fill a
 * string through read_to_end, which calls read_some until it returns 0.
 */
#include "platform/base/fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/os_error.hpp"

namespace tarnel {

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this guard a self-move would close fd_ and then take back the number it had just
  // closed.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Status Fd::close() {
  // The descriptor is released before close(2), so the destructor never closes it again even when
  // close reports a failure. A second close() on the same Fd fails with "file is closed".
  const int fd = release();
  if (fd < 0) return fail("file is closed");
  if (::close(fd) != 0) return fail(last_os_error_text());
  return {};
}

Result<Fd> open_fd(const std::filesystem::path& path, int flags, mode_t mode) {
  for (;;) {
    // O_CLOEXEC is always added, so a process started by exec does not inherit the descriptor.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

Result<std::size_t> read_some(int fd, void* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

Status read_to_end(int fd, std::string& out) {
  // A 64 KiB stack buffer. On an error, `out` keeps the bytes already appended.
  char buffer[1 << 16];
  for (;;) {
    Result<std::size_t> n = read_some(fd, buffer, sizeof buffer);
    if (!n) return n.take_error();
    if (*n == 0) return {};
    out.append(buffer, *n);
  }
}

Status write_fully(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    // A short count only advances the loop. For 100 bytes where write returns 60, the next call
    // writes the remaining 40.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Status pwrite_fully(int fd, const void* data, std::size_t size, off_t offset) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    p += n;
    size -= static_cast<std::size_t>(n);
    // The offset advances with `p`, so the next pwrite continues at the following byte; the
    // descriptor's own file offset is left where it was.
    offset += n;
  }
  return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  Result<Fd> fd = open_fd(path, O_RDONLY);
  if (!fd) return fd.take_error();
  std::string out;
  struct stat st {};
  // A failed fstat, a non-regular file or a size of 0 only skips the reserve; the read still runs.
  if (::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  if (Status read = read_to_end(fd->get(), out); !read) return read.take_error();
  return out;
}

Result<std::string> read_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO does not wait for a writer.
  Result<Fd> fd = open_fd(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return fd.take_error();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(last_os_error_text());
  // Directories are checked first so they get the EISDIR text rather than "not a regular file".
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  if (Status read = read_to_end(fd->get(), out); !read) return read.take_error();
  return out;
}

}  // namespace tarnel
