// Writing files that hold personal data: created (or emptied) for the user
// alone, every write checked.
#pragma once

#include <cstddef>
#include <filesystem>

#include "platform/base/fd.hpp"  // write_fully
#include "platform/base/result.hpp"

namespace tarnel {

// Opens `path` for writing, creating it or emptying an existing file, with
// mode 0600; an existing file is narrowed to 0600 too. The descriptor is
// close-on-exec and the caller's to close. Failure: the OS error text.
Result<int> open_private_output(const std::filesystem::path& path);

}  // namespace tarnel
