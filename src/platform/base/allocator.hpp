// The process's allocator setting, shared by the applications and the
// benchmarks that must measure what the applications do.
#pragma once

namespace tarnel {

// Large buffers (page images, request texts, exports) are taken straight
// from the system and handed back when freed, so a big export leaves no
// high-water mark behind: a fixed mmap threshold of 64 KiB for the process.
// setup_app calls it first.
void configure_allocator();

}  // namespace tarnel
