// The entity model as page detection sees it: an interface the model layer
// implements and the commands hand down, so detection never names the model
// layer itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/types.hpp"

namespace tarnel {

// The entity model's progress callback: called with a count and a phase text
// ("chunk {}/{}" before each chunk with the chunk index, "done" after the
// last with the number of model findings).
using LlmProgressCallback = std::function<void(std::size_t count, std::string_view phase)>;

// Byte ranges [start, end) already taken by earlier layers.
using ByteSpan = std::pair<std::uint64_t, std::uint64_t>;

class EntityModel {
 public:
  // Findings of the layer "llm" on one page: none overlaps `taken` or another.
  // Never fails as a whole. A stop requested on `stop` ends it before its
  // next chunk, with the findings made so far.
  virtual std::vector<Detection> scan_page(std::string_view text, std::uint32_t page,
                                           const std::vector<ByteSpan>& taken, const LlmProgressCallback* progress,
                                           std::stop_token stop) const = 0;

 protected:
  EntityModel() = default;
  EntityModel(const EntityModel&) = default;
  EntityModel& operator=(const EntityModel&) = default;
  ~EntityModel() = default;
};

}  // namespace tarnel
