// The default Opener: starts xdg-open with the path as its one argument
// (posix_spawnp with an argument vector, no shell) and does not wait for the
// program it starts.
#pragma once

#include <memory>

#include "lib/invoke.hpp"

namespace tarnel {

std::unique_ptr<Opener> make_spawn_opener();

}  // namespace tarnel
