// The history commands over the stored documents.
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
