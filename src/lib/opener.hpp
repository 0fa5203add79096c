// The default Opener: starts xdg-open with the path as its one argument
// (posix_spawnp with an argument vector, no shell). Its answer is awaited for
// a short while: an exit other than 0 in that time (no desktop, no program
// for the file) is the failure, told in words; one still running then is
// taken as opening (some desktops keep it until the program it started
// ends), and is reaped when it ends.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "lib/invoke.hpp"

namespace tarnel {

inline constexpr std::chrono::milliseconds OPENER_WAIT{3000};

// `program` is looked up in PATH.
std::unique_ptr<Opener> make_spawn_opener(std::string program = "xdg-open",
                                          std::chrono::milliseconds wait = OPENER_WAIT);

}  // namespace tarnel
