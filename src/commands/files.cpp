#include "commands/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/data_layout.hpp"
#include "platform/base/log.hpp"
#include "platform/base/os_error.hpp"
#include "platform/base/private_file.hpp"
#include "platform/unicode/utf8.hpp"

namespace tarnel {

std::string_view final_component(std::string_view name) {
  auto pos = name.find_last_of("/\\:");
  return pos == std::string_view::npos ? name : name.substr(pos + 1);
}

Status write_whole_file(const std::filesystem::path& path, std::string_view data) {
  // Page texts and temporary copies hold personal data: the user's alone.
  auto fd = open_private_output(path);
  if (!fd) return fd.take_error();
  if (Status written = write_fully(*fd, data.data(), data.size()); !written) {
    ::close(*fd);
    return written;
  }
  if (::close(*fd) != 0) return fail(last_os_error_text());
  return {};
}

Status create_dirs(const std::filesystem::path& path) {
  // The deepest level first, its parents only when they are missing, each
  // made readable by the user alone; a directory that already exists keeps
  // its mode. A failure carries the system's own error for the level that
  // failed: a file standing where the directory belongs is the "File exists"
  // that mkdir answered, a file standing where a parent belongs is "Not a
  // directory".
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  int code = errno;
  if (code == ENOENT) {
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
      if (Status made = create_dirs(parent); !made) return made;
      if (::mkdir(path.c_str(), 0700) == 0) return {};
      code = errno;
    }
  }
  struct stat st {};
  if (code == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail(os_error_text(code));
}

void remove_file_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

bool remove_file_or_log(const std::filesystem::path& path, std::string_view log_target) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  log_warn(log_target, "could not remove " + path.native() + ": " + last_os_error_text());
  return false;
}

namespace {

Status sync_path(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  int rc = 0;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  int code = rc != 0 ? errno : 0;
  ::close(fd);
  if (code != 0) return fail(os_error_text(code));
  return {};
}

}  // namespace

Status sync_file(const std::filesystem::path& path) { return sync_path(path, O_RDONLY | O_NOFOLLOW); }

Status sync_directory(const std::filesystem::path& dir) { return sync_path(dir, O_RDONLY | O_DIRECTORY); }

std::string path_record_text(const std::filesystem::path& path) {
  const std::string& text = path.native();
  return is_valid_utf8(text) ? text : std::string();
}

Document with_located_files(const std::filesystem::path& data_dir, Document doc) {
  doc.original_path = recorded_file(data_dir, doc.original_path).native();
  if (doc.clean_path) doc.clean_path = recorded_file(data_dir, *doc.clean_path).native();
  return doc;
}

}  // namespace tarnel
