/*
 * Decides whether a match may stand as a whole word from the characters at its edges, and
 * normalises text to NFC or NFD through ICU. at_word_edges decodes the four characters around
 * [start, end) and hands them to word_edges_allow, which tests them with is_spaced_word_char.
 */
#include "platform/unicode/word_edges.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include "platform/unicode/utf8.hpp"

namespace tarnel {
namespace {

bool unspaced_script(char32_t cp) {
  UErrorCode status = U_ZERO_ERROR;
  // Any other script, Common and Inherited included, gives false.
  switch (uscript_getScript(static_cast<UChar32>(cp), &status)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_KATAKANA_OR_HIRAGANA:
    case USCRIPT_BOPOMOFO:
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
    case USCRIPT_TIBETAN:
    case USCRIPT_YI:
      return true;
    default:
      return false;
  }
}

bool is_mark(char32_t cp) {
  // The M mask covers Mn, Mc and Me.
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_M_MASK) != 0;
}

char32_t char_before(std::string_view text, std::size_t pos) {
  // 0 stands for no character, which word_edges_allow reads as an open edge.
  if (pos == 0) return 0;
  return decode_utf8(text, floor_char_boundary(text, pos - 1)).code_point;
}

std::string normalize(std::string_view text, bool compose) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n =
      compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  // ASCII is its own normal form in both.
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(text);
  // fromUTF8 turns ill-formed bytes into U+FFFD, so the output can differ from input that is
  // already normalised.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString out = n->normalize(u, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

}  // namespace

bool is_spaced_word_char(char32_t cp) {
  // Unlike the tokenizer's is_word_char, '_' is not a word character here.
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  const UChar32 c = static_cast<UChar32>(cp);
  if (!u_isalnum(c) && !is_mark(cp)) return false;
  return !unspaced_script(cp);
}

bool word_edges_allow(char32_t before, char32_t first, char32_t last, char32_t after) {
  // For example, "AM" at [0,2) of "AMENDMENT" fails: last 'M' and after 'E' are both spaced. The
  // is_mark(first) test also bars a mark of an unspaced script right after a spaced letter.
  if (before != 0 && (is_spaced_word_char(first) || is_mark(first)) && is_spaced_word_char(before)) return false;
  if (after != 0 && is_spaced_word_char(last) && (is_spaced_word_char(after))) return false;
  return true;
}

bool at_word_edges(std::string_view text, std::size_t start, std::size_t end) {
  // An empty or out-of-range span is let through untested.
  if (start >= end || end > text.size()) return true;
  const char32_t before = char_before(text, start);
  const char32_t after = end < text.size() ? decode_utf8(text, end).code_point : 0;
  const char32_t first = decode_utf8(text, start).code_point;
  const char32_t last = char_before(text, end);
  return word_edges_allow(before, first, last, after);
}

std::string nfc(std::string_view text) { return normalize(text, true); }
std::string nfd(std::string_view text) { return normalize(text, false); }

}  // namespace tarnel
