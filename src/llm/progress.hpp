// The entity model's progress callback: called with a count and a phase text
// ("chunk {}/{}" before each chunk with the chunk index, "done" after the
// last with the number of model findings).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace tarnel {

using LlmProgressCallback = std::function<void(std::size_t count, std::string_view phase)>;

}  // namespace tarnel
