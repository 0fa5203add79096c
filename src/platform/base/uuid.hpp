// Random identifiers: UUID version 4 from the system's CSPRNG, in the
// lower-case hyphenated form of 36 characters,
// e.g. "3f2b8c1e-9d4a-4b7e-8f10-2c6d5e4a1b90". A forked child makes
// other identifiers than its parent.
#pragma once

#include <string>

namespace tarnel {

std::string uuid_v4();

}  // namespace tarnel
