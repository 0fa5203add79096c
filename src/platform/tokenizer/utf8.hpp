// UTF-8 helpers of the tokenizer, in the shapes its loops use, over
// platform/unicode's decoding (which also gives is_valid_utf8,
// append_utf8 and is_white_space).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/unicode/properties.hpp"
#include "platform/unicode/utf8.hpp"

namespace tarnel::tok {

// Byte length of the UTF-8 sequence that starts with lead byte `b` (1 for a
// stray continuation byte, so callers always advance).
inline size_t utf8_len(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

// Code point at byte `i` of valid UTF-8 text; `len` receives its byte length.
inline char32_t utf8_decode(std::string_view s, size_t i, size_t* len) {
  const Utf8Char c = decode_utf8(s, i);
  *len = c.length;
  return c.code_point;
}

// Start of the code point that ends just before byte `i` (i > 0).
inline size_t utf8_prev(std::string_view s, size_t i) { return floor_char_boundary(s, i - 1); }

// A character that continues a word for single-word added tokens, as a
// regex \w: Alphabetic, a mark, a decimal digit, connector punctuation or a
// joiner.
bool is_word_char(char32_t c);

}  // namespace tarnel::tok
