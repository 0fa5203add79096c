// Page detection: the single entry point that turns the text of one page
// into its findings.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/entity_model.hpp"
#include "pipeline/types.hpp"

namespace tarnel {

// The findings of the regex layer (ordered by start_offset) followed by those
// of the heuristic scanner (in the order it accepted them) for the pattern
// sets named by `codes` (see build_pattern_set).
std::vector<Detection> run_rule_layers(std::string_view text, std::uint32_t page,
                                       const std::vector<std::string>& codes);

// All findings of one page, ordered by start_offset; no two overlap. The
// entity model runs after the rule layers only when `model` is given, and
// `progress` is only ever passed on to it. Never fails. A text that is not
// well-formed UTF-8 is searched with its ill-formed bytes blanked out (the
// offsets stay those of the text). A stop requested on `stop` ends the
// entity model before its next chunk: the findings are then incomplete, and
// the caller is to drop them.
std::vector<Detection> detect_page(std::string_view text, std::uint32_t page, const std::vector<std::string>& codes,
                                   const EntityModel* model, const LlmProgressCallback* progress,
                                   std::stop_token stop = {});

}  // namespace tarnel
