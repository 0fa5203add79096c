/*
 * Fits a replacement text to where it is written: percent_encode keeps unreserved URI bytes and
 * writes each other byte as %XX, and without_forbidden_controls drops bytes below 0x20 except tab,
 * LF and CR.
 */
#include "document/docx_new_text.hpp"

namespace tarnel {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      // Uppercase hex, high nibble first: a space gives %20.
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

std::string without_forbidden_controls(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 || c == '\t' || c == '\n' || c == '\r') out.push_back(c);
  }
  return out;
}

}  // namespace tarnel
