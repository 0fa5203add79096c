// The process's allocator setting, shared by the applications and the
// benchmarks that must measure what the applications do.
#pragma once

#include <cstddef>

namespace tarnel {

// Large buffers (page images, request texts, exports) are taken straight
// from the system and handed back when freed, so a big export leaves no
// high-water mark behind: a fixed mmap threshold of 64 KiB for the process.
// setup_app calls it first.
void configure_allocator();

// Asks for huge pages behind [data, data + bytes) of a large buffer that is
// about to be filled: one fault per 2 MiB instead of one per 4 KiB, which a
// fresh page of tens of thousands of findings otherwise pays in the kernel.
// Only whole huge pages inside the range are advised; a range too small for
// one, or a kernel that declines, changes nothing.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace tarnel
