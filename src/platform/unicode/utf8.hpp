// UTF-8 decoding, validation and character boundaries.
//
// All offsets are byte offsets into the text. Decoding is strict (RFC 3629):
// no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnel {

// One decoded character: its code point and its length in bytes (1 to 4).
// An ill-formed sequence decodes as U+FFFD with length 1, so a walk over any
// text always advances.
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;
};

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// The character that starts at byte `pos` (pos < text.size()).
Utf8Char decode_utf8(std::string_view text, std::size_t pos);

// The offset of the first ill-formed byte, or text.size() when the whole
// text is well-formed UTF-8.
std::size_t utf8_error_offset(std::string_view text);

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// A copy of the text of the same length in which every byte of an ill-formed
// sequence is replaced by `substitute` (an ASCII byte); well-formed
// characters are copied unchanged, so every offset stays valid.
std::string replace_invalid_utf8(std::string_view text, char substitute);

// The UTF-8 encoding of one code point (U+FFFD for a surrogate or a value
// above U+10FFFF), appended to `out`.
void append_utf8(std::string& out, char32_t code_point);

// True when `pos` is 0, text.size(), or the offset of a byte that starts a
// character (not a continuation byte 0x80..0xBF). Offsets past the end are
// not boundaries. Meant for well-formed text.
bool is_char_boundary(std::string_view text, std::size_t pos);

// The first character boundary at or after `pos`, at most text.size().
std::size_t ceil_char_boundary(std::string_view text, std::size_t pos);

// The last character boundary at or before `pos` (pos above text.size()
// counts as text.size()).
std::size_t floor_char_boundary(std::string_view text, std::size_t pos);

}  // namespace tarnel
