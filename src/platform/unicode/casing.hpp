// Case mapping of UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace tarnel {

// Full Unicode lower-casing with the root locale's rules, whatever the
// user's locale is (so "I" always becomes "i", and "İ" becomes "i̇", two code
// points). The result can be longer or shorter than the input: use it for
// comparisons and membership tests only, never for offsets into the input.
// Ill-formed UTF-8 sequences are copied unchanged.
std::string to_lower(std::string_view text);

}  // namespace tarnel
