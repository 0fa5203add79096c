// The history commands over the stored documents. Each row is answered with
// its stored copy and export paths where those files are now (a moved data
// folder included; see recorded_file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/app_state.hpp"
#include "platform/base/result.hpp"
#include "storage/records.hpp"

namespace tarnel {

// Newest first; the engine's LIMIT/OFFSET rules (negative limit: no limit).
Result<std::vector<Document>> get_history(AppState& state, std::int64_t offset, std::int64_t limit);
// File names containing `query` (LIKE rules), newest first, at most 50.
Result<std::vector<Document>> search_history(AppState& state, const std::string& query);

}  // namespace tarnel
