#include "platform/base/private_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/os_error.hpp"

namespace tarnel {

Result<int> open_private_output(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(last_os_error_text());
  // O_TRUNC keeps an existing file's mode; narrow it as well.
  if (::fchmod(fd, 0600) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(os_error_text(code));
  }
  return fd;
}

}  // namespace tarnel
