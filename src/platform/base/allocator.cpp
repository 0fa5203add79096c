#include "platform/base/allocator.hpp"

#include <malloc.h>

namespace tarnel {

void configure_allocator() { ::mallopt(M_MMAP_THRESHOLD, 64 * 1024); }

}  // namespace tarnel
