/*
 * Formats a system-clock time as UTC text: the date comes from the time floored to whole days, the
 * clock time from the remainder, and the fraction from the nanoseconds past the last whole second,
 * written in the shortest exact width before "+00:00" is appended.
 */
#include "platform/base/timestamp.hpp"

#include <cstdio>

namespace tarnel {

std::string storage_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(when);
  // Flooring rather than truncating puts half a second before 1970 on 1969-12-31 with 23:59:59.5
  // left in the day.
  const auto day = floor<days>(ns);
  const year_month_day ymd{day};
  const auto in_day = ns - day;  // non-negative, also before 1970
  const auto secs = duration_cast<seconds>(in_day);
  const long long frac = (in_day - secs).count();
  const hh_mm_ss<seconds> hms{secs};

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                        static_cast<int>(hms.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  if (frac != 0) {
    // Example: 250000000 ns is whole milliseconds and is written ".250"; 250001000 ns needs
    // microseconds and is written ".250001".
    if (frac % 1000000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03lld", frac / 1000000);
    } else if (frac % 1000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06lld", frac / 1000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09lld", frac);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

std::string storage_timestamp_now() { return storage_timestamp(std::chrono::system_clock::now()); }

}  // namespace tarnel
