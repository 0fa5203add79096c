#include "lib/instance_lock.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tarnel {
namespace {

// Two processes start on one folder over and over. The one that finds the
// folder free sweeps it, and no other may think the same until the first
// holds the folder shared: two sweeps at once would take each other's work.
TEST(InstanceLock, NoTwoInstancesAreAloneAtOnce) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("instance_lock_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  void* mem = ::mmap(nullptr, sizeof(std::atomic<int>) * 2, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* alone_now = new (mem) std::atomic<int>(0);
  auto* overlaps = new (static_cast<std::atomic<int>*>(mem) + 1) std::atomic<int>(0);

  auto starts = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
      InstanceLock lock = take_instance_lock(dir);
      const bool alone = lock.alone;
      if (alone && alone_now->fetch_add(1) != 0) overlaps->fetch_add(1);
      share_instance_lock(lock);
      if (alone) alone_now->fetch_sub(1);
    }
  };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    starts();
    ::_exit(0);
  }
  starts();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(overlaps->load(), 0);
  ::munmap(mem, sizeof(std::atomic<int>) * 2);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnel
