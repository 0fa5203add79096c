#include "llm/llm_scanner.hpp"

namespace tarnel {

// Placeholder until the model layer lands: no model findings.
std::vector<Detection> gliner_scan(const GlinerModel&, std::string_view, std::uint32_t, const std::vector<ByteSpan>&,
                                   const LlmProgressCallback*) {
  return {};
}

}  // namespace tarnel
