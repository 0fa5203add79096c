/*
 * Sets the process's mmap threshold and asks the kernel for huge pages over the whole 2 MiB pages
 * inside a buffer.
 */
#include "platform/base/allocator.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace tarnel {

void configure_allocator() { ::mallopt(M_MMAP_THRESHOLD, 64 * 1024); }

void advise_huge_pages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t HUGE_PAGE = 2 * 1024 * 1024;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Start is rounded up and end down: 5 MiB at 0x1FF000 yields [0x200000, 0x600000).
  const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t last = (begin + bytes) & ~(HUGE_PAGE - 1);
  if (data == nullptr || last <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace tarnel
