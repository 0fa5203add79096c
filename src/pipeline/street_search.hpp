// The search of pt_street_address_re, with the same matches as a plain
// search but linear in the length of the text.
//
// The pattern is an optional "na"/"à" head, a street type with a capitalised
// name, a tail of further words (T), and a comma with a house number (X). A
// plain search retries T from every street type inside a long tail, which is
// quadratic (e.g. "Rua Augusta, Rua Augusta, ..." without a number). Here,
// street types are tried in order; when one fails, X has failed at every end
// of its T, so a later street type whose name ends inside that T fails too
// and is passed over.
#pragma once

#include <functional>
#include <string_view>

#include "pipeline/regex.hpp"

namespace tarnel {

struct StreetPatterns {
  const Regex* full = nullptr;         // pt_street_address_re
  const Regex* street = nullptr;       // street type and name
  const Regex* from_street = nullptr;  // the pattern without its head
  const Regex* extent = nullptr;       // street type, name, and T as group 1
};

SearchEnd for_each_street_address(const StreetPatterns& patterns, std::string_view text, MatchScratch& scratch,
                                  const std::function<bool(const RegexMatch&)>& on_match);

}  // namespace tarnel
