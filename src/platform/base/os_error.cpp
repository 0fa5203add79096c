#include "platform/base/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace tarnel {
namespace {

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer);
// these overloads pick whichever the C library declares.
[[maybe_unused]] const char* pick(const char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* pick(int xsi_result, const char* buffer) {
  return xsi_result == 0 ? buffer : nullptr;
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256] = {0};
  const char* text = pick(strerror_r(code, buffer, sizeof buffer), buffer);
  std::string out = text != nullptr && *text != '\0' ? text : "Unknown error " + std::to_string(code);
  out += " (os error ";
  out += std::to_string(code);
  out += ')';
  return out;
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace tarnel
