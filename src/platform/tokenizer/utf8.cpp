/*
 * Classifies word-continuing characters with plain ranges for ASCII, and with ICU's Alphabetic,
 * Join_Control and general-category tests above it.
 */
#include "platform/tokenizer/utf8.hpp"

#include <unicode/uchar.h>

namespace tarnel::tok {

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_hasBinaryProperty(u, UCHAR_JOIN_CONTROL)) return true;
  // Digits, connector punctuation and the three mark categories come from the general category.
  int8_t t = u_charType(u);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_CONNECTOR_PUNCTUATION || t == U_NON_SPACING_MARK ||
         t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK;
}

}  // namespace tarnel::tok
