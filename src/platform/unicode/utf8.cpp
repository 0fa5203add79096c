/*
 * Decodes and validates UTF-8 strictly and moves offsets onto character boundaries. decode_utf8 is
 * the one decoder: utf8_error_offset walks with it, and is_valid_utf8 and replace_invalid_utf8
 * build on that walk. The boundary helpers only test whether a byte is a continuation byte.
 */
#include "platform/unicode/utf8.hpp"

namespace tarnel {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char b0 = s[pos];
  if (b0 < 0x80) return {b0, 1};
  const Utf8Char bad{REPLACEMENT_CHARACTER, 1};
  std::size_t len;
  char32_t cp;
  // Bounds of the second byte narrow the ranges so that overlong forms,
  // surrogates and values above U+10FFFF are rejected (RFC 3629, table 3-7).
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and up would pass U+10FFFF,
  // so these lead bytes fall to bad.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return bad;
  }
  // A sequence cut off by the end of the text is ill-formed; this is checked before any byte past
  // the lead is read.
  if (n - pos < len) return bad;
  const unsigned char b1 = s[pos + 1];
  if (b1 < lo || b1 > hi) return bad;
  cp = (cp << 6) | (b1 & 0x3F);
  // For example, E2 82 AC gives cp 0x2, then 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
  for (std::size_t i = 2; i < len; ++i) {
    const unsigned char b = s[pos + i];
    if (!is_continuation(b)) return bad;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

std::size_t utf8_error_offset(std::string_view text) {
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Utf8Char c = decode_utf8(text, pos);
    // A real U+FFFD in the text decodes with length 3, so only length 1 marks an error.
    if (c.code_point == REPLACEMENT_CHARACTER && c.length == 1) return pos;
    pos += c.length;
  }
  return n;
}

bool is_valid_utf8(std::string_view text) { return utf8_error_offset(text) == text.size(); }

std::string replace_invalid_utf8(std::string_view text, char substitute) {
  std::string out(text);
  // Each ill-formed byte is replaced alone and the walk steps one byte, so a trailing E2 82
  // becomes two substitutes.
  std::size_t pos = utf8_error_offset(text);
  while (pos < text.size()) {
    const Utf8Char c = decode_utf8(text, pos);
    if (c.code_point == REPLACEMENT_CHARACTER && c.length == 1) out[pos] = substitute;
    pos += c.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = REPLACEMENT_CHARACTER;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // For example, U+00E9 gives 0xC0 | 0x03 and 0x80 | 0x29, which is C3 A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_char_boundary(std::string_view text, std::size_t pos) {
  if (pos == 0 || pos == text.size()) return true;
  // This test comes after the end test, so text[pos] is read only below size.
  if (pos > text.size()) return false;
  return !is_continuation(static_cast<unsigned char>(text[pos]));
}

std::size_t ceil_char_boundary(std::string_view text, std::size_t pos) {
  while (pos < text.size() && !is_char_boundary(text, pos)) ++pos;
  return pos < text.size() ? pos : text.size();
}

std::size_t floor_char_boundary(std::string_view text, std::size_t pos) {
  // Clamps first; the loop then stops at a lead byte or at 0.
  if (pos >= text.size()) return text.size();
  while (pos > 0 && !is_char_boundary(text, pos)) --pos;
  return pos;
}

}  // namespace tarnel
