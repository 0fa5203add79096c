// The entity-model layer of page detection.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "llm/progress.hpp"
#include "pipeline/types.hpp"

namespace tarnel {

struct GlinerModel;  // llm/model_manager.hpp

using ByteSpan = std::pair<std::uint64_t, std::uint64_t>;

// Findings of the layer "llm" on one page: none overlaps `taken` or another.
// Never fails as a whole; a chunk that cannot be processed is skipped.
std::vector<Detection> gliner_scan(const GlinerModel& model, std::string_view text, std::uint32_t page,
                                   const std::vector<ByteSpan>& taken, const LlmProgressCallback* progress);

}  // namespace tarnel
