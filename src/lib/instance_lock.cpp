#include "lib/instance_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

#include "platform/base/data_layout.hpp"

namespace tarnel {

namespace {

bool flock_retrying(int fd, int op) {
  for (;;) {
    if (::flock(fd, op) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

InstanceLock take_instance_lock(const std::filesystem::path& data_dir) {
  InstanceLock lock;
  auto opened = open_fd(instance_lock_file(data_dir), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!opened) return lock;
  lock.fd = std::move(*opened);
  if (flock_retrying(lock.fd.get(), LOCK_EX | LOCK_NB)) {
    lock.alone = true;
    return lock;
  }
  // Another instance runs: share the folder with it, without the sweep.
  if (!flock_retrying(lock.fd.get(), LOCK_SH)) lock.fd = Fd();
  return lock;
}

void share_instance_lock(InstanceLock& lock) {
  // Not atomic (the exclusive lock goes before the shared one is taken): an
  // instance starting in that instant may sweep too, before this one has
  // written anything.
  if (lock.alone && lock.fd && !flock_retrying(lock.fd.get(), LOCK_SH)) lock.fd = Fd();
  lock.alone = false;
}

}  // namespace tarnel
