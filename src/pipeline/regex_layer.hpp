// The regex layer: the first detection layer of a page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pipeline/pattern_set.hpp"
#include "pipeline/regex.hpp"
#include "pipeline/types.hpp"

namespace tarnel {

inline constexpr std::size_t MIN_MATCH_BYTES = 3;
inline constexpr std::size_t MIN_PHONE_DIGITS = 7;
inline constexpr double REGEX_CONFIDENCE = 0.95;

// Runs the set's patterns in order over the whole page text. A match is
// skipped when shorter than MIN_MATCH_BYTES, when it is a phone number with
// fewer than MIN_PHONE_DIGITS ASCII digits, or when it overlaps a match taken
// before; every other match becomes a "regex" finding. The findings come back
// ordered by start_offset.
std::vector<Detection> run_regex_layer(const PatternSet& set, std::string_view text, std::uint32_t page);

// The same over a text already known to be well-formed UTF-8, with the
// caller's scratch space.
std::vector<Detection> run_regex_layer_checked(const PatternSet& set, std::string_view text, std::uint32_t page,
                                               MatchScratch& scratch);

}  // namespace tarnel
