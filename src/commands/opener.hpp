// What open_file needs of the desktop: opening a file with the default
// program for it (no program named by the caller, never through a shell).
#pragma once

#include <string>

#include "platform/base/result.hpp"

namespace tarnel {

// Answers a description of the failure. open_file has already checked that
// the path is a regular file.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open(const std::string& path) = 0;
};

}  // namespace tarnel
