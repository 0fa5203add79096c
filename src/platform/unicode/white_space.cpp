/*
 * Trims and splits UTF-8 text at White_Space, decoding one character at a time and testing each
 * with is_white_space. An ill-formed byte decodes as U+FFFD, which is not White_Space, so it stops
 * trimming and belongs to a word.
 */
#include "platform/unicode/white_space.hpp"

#include "platform/unicode/properties.hpp"
#include "platform/unicode/utf8.hpp"

namespace tarnel {

std::size_t leading_white_space_end(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Char c = decode_utf8(text, pos);
    if (!is_white_space(c.code_point)) break;
    pos += c.length;
  }
  return pos;
}

std::size_t trailing_white_space_start(std::string_view text) {
  std::size_t end = text.size();
  // For example, with "ab" then U+3000 (E3 80 80), start steps back from 4 to 2 and decodes length
  // 3 ending at 5, so end becomes 2.
  while (end > 0) {
    std::size_t start = end - 1;
    // Step back to the lead byte of the last character (at most 3 steps).
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Utf8Char c = decode_utf8(text, start);
    if (start + c.length != end) {
      // A stray continuation byte: not White_Space.
      break;
    }
    if (!is_white_space(c.code_point)) break;
    end = start;
  }
  return end;
}

std::string_view trim_white_space(std::string_view text) {
  const std::size_t start = leading_white_space_end(text);
  // For all-blank text the backward scan would give 0, below start, so the empty view is returned
  // before it runs.
  if (start == text.size()) return text.substr(text.size());
  const std::size_t end = trailing_white_space_start(text);
  return text.substr(start, end - start);
}

std::vector<TextRange> white_space_words(std::string_view text) {
  std::vector<TextRange> words;
  std::size_t pos = 0;
  bool in_word = false;
  std::size_t word_start = 0;
  while (pos < text.size()) {
    const Utf8Char c = decode_utf8(text, pos);
    const bool ws = is_white_space(c.code_point);
    // Runs of White_Space yield no empty words, and a word still open at the end closes at
    // text.size().
    if (ws && in_word) {
      words.push_back({word_start, pos});
      in_word = false;
    } else if (!ws && !in_word) {
      word_start = pos;
      in_word = true;
    }
    pos += c.length;
  }
  if (in_word) words.push_back({word_start, text.size()});
  return words;
}

bool is_blank(std::string_view text) { return leading_white_space_end(text) == text.size(); }

}  // namespace tarnel
