// The storage timestamp: RFC 3339 text in UTC with the offset written
// "+00:00" (never "Z"), e.g. "2024-05-01T09:30:00.250+00:00". The seconds
// carry a fraction only when it is not zero, with 3, 6 or 9 digits: the
// shortest of milliseconds, microseconds or nanoseconds that is exact.
// Compared as text, two of them order the same way as the times they name
// ("+" sorts below every digit, so a shorter fraction is never misplaced).
#pragma once

#include <chrono>
#include <string>

namespace tarnel {

std::string storage_timestamp(std::chrono::system_clock::time_point when);

// storage_timestamp of the current time.
std::string storage_timestamp_now();

}  // namespace tarnel
