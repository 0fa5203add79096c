// White_Space trimming and splitting of UTF-8 text (see properties.hpp for
// the White_Space code points).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tarnel {

// Byte range [start, end) in a text.
struct TextRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

// The text without its leading and trailing White_Space characters (a view
// into the argument). Inner characters, case included, are unchanged.
std::string_view trim_white_space(std::string_view text);

// The offset of the first character that is not White_Space (text.size()
// when there is none), and the offset just past the last one (0 when none).
std::size_t leading_white_space_end(std::string_view text);
std::size_t trailing_white_space_start(std::string_view text);

// The words of a text: every maximal run of characters that are not
// White_Space, as byte ranges in order. Nothing is normalised.
std::vector<TextRange> white_space_words(std::string_view text);

// True when the text is empty or holds White_Space characters only.
bool is_blank(std::string_view text);

}  // namespace tarnel
