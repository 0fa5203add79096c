// Which instances have one application-data folder open. Each running
// instance holds tarnel.lock shared for its whole life, and the lock goes
// with the process however it ends (kill -9 included). The first to open a
// folder that no other instance holds gets it alone for a moment, long
// enough for the start-up sweep of leftovers, which must not take another
// instance's files of work still running for a crash's.
#pragma once

#include <filesystem>

#include "platform/base/fd.hpp"

namespace tarnel {

struct InstanceLock {
  Fd fd;              // held shared once take_instance_lock returns
  bool alone = false;  // no other instance held the folder: leftovers are a crash's
};

// Opens (creating, readable by the user alone) and locks DATA_DIR/tarnel.lock.
// A lock that cannot be had at all gives `alone` false and no descriptor:
// the instance runs, without the sweep.
InstanceLock take_instance_lock(const std::filesystem::path& data_dir);

// Once the sweep is done: from alone to shared.
void share_instance_lock(InstanceLock& lock);

}  // namespace tarnel
