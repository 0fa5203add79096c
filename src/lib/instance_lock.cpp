#include "lib/instance_lock.hpp"

#include <cerrno>
#include <fcntl.h>

#include "platform/base/data_layout.hpp"

namespace tarnel {

namespace {

// A lock of the whole file that belongs to this descriptor (not to the
// process). Unlike flock(), changing such a lock from exclusive to shared
// is one step: no other instance can take the folder alone in between.
bool lock_whole_file(int fd, short type, bool wait) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

InstanceLock take_instance_lock(const std::filesystem::path& data_dir) {
  InstanceLock lock;
  auto opened = open_fd(instance_lock_file(data_dir), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!opened) return lock;
  lock.fd = std::move(*opened);
  if (lock_whole_file(lock.fd.get(), F_WRLCK, false)) {
    lock.alone = true;
    return lock;
  }
  // Another instance runs: share the folder with it, without the sweep.
  if (!lock_whole_file(lock.fd.get(), F_RDLCK, true)) lock.fd = Fd();
  return lock;
}

void share_instance_lock(InstanceLock& lock) {
  if (lock.alone && lock.fd && !lock_whole_file(lock.fd.get(), F_RDLCK, true)) lock.fd = Fd();
  lock.alone = false;
}

}  // namespace tarnel
