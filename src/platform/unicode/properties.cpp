/*
 * Answers three character-property questions, each by an ASCII range test and by ICU's binary
 * property above U+007F.
 */
#include "platform/unicode/properties.hpp"

#include <unicode/uchar.h>

namespace tarnel {

bool is_white_space(char32_t cp) {
  // 0x09..0x0D are tab, line feed, vertical tab, form feed and carriage return.
  if (cp < 0x80) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

bool is_uppercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE);
}

bool is_lowercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE);
}

}  // namespace tarnel
