// Where a searched text may begin and end inside other text, and the
// canonical composed form text is compared in.
//
// In scripts written with blanks between words (Latin, Greek, Cyrillic and
// the like, and digits), a text that begins or ends with a letter or digit
// is a whole word only where the surrounding text has no letter or digit of
// such a script on that side: "John Smith" is not in "John Smithson", "AM"
// is not in "AMENDMENT". Scripts written without blanks (Han, kana, Thai,
// Lao, Khmer, Myanmar, Tibetan, Yi) have no such edges: their letters never
// bar a match. Combining marks count as part of the word they follow.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnel {

// True for a letter, digit or combining mark of a script written with
// blanks between words.
bool is_spaced_word_char(char32_t code_point);

// True when [start, end) of `text` (UTF-8, on character boundaries) may be
// matched as a whole: for each edge of the match whose own character is a
// spaced-word character, the character on the far side of that edge (if
// any) is not one. A match that begins with a combining mark never stands
// alone after a spaced-word character either.
bool at_word_edges(std::string_view text, std::size_t start, std::size_t end);

// The same test from the characters themselves: `before` is the character
// just before the match (0 for none), `first` and `last` the match's own
// first and last characters, `after` the one just after it (0 for none).
bool word_edges_allow(char32_t before, char32_t first, char32_t last, char32_t after);

// Unicode Normalization Form C of UTF-8 text (ill-formed bytes become
// U+FFFD), and Form D.
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);

}  // namespace tarnel
