// The text of an operating-system error, as every failed file operation
// reports it: the system's message followed by " (os error N)", for example
// "No such file or directory (os error 2)".
#pragma once

#include <string>

namespace tarnel {

// The text for the errno value `code`.
std::string os_error_text(int code);

// The text for the current errno (read at the call, so call it at once).
std::string last_os_error_text();

}  // namespace tarnel
