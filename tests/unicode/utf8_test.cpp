/*
 * Checks the UTF-8 helpers: decoding one sequence at an offset, validation and the offset of the
 * first bad byte, replacing bad bytes, encoding each sequence length, and character boundaries. In
 * every ill-formed case here, decoding yields the replacement character with length 1, so a caller
 * moves on by a single byte.
 */
#include "platform/unicode/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnel {
namespace {

TEST(Utf8, DecodesWellFormedAndRejectsIllFormedSequences) {
  struct Case {
    std::string bytes;
    char32_t code_point;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9", U'\u00E9', 2},
      {"\xE2\x82\xAC", U'\u20AC', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"\xC0\xAF", REPLACEMENT_CHARACTER, 1},          // overlong "/"
      {"\xE0\x80\xAF", REPLACEMENT_CHARACTER, 1},      // overlong, 3 bytes
      {"\xED\xA0\x80", REPLACEMENT_CHARACTER, 1},      // surrogate D800
      {"\xF4\x90\x80\x80", REPLACEMENT_CHARACTER, 1},  // above U+10FFFF
      {"\xE2\x82", REPLACEMENT_CHARACTER, 1},          // truncated
      {"\x80", REPLACEMENT_CHARACTER, 1},              // lone continuation
      {"\xC3(", REPLACEMENT_CHARACTER, 1},             // continuation missing
  };
  for (const Case& c : cases) {
    const Utf8Char got = decode_utf8(c.bytes, 0);
    EXPECT_EQ(got.code_point, c.code_point) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, ValidationReportsFirstBadByteAndReplacementKeepsOffsets) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xE2\x82\xAC"));
  // "ab" and the two bytes of é fill offsets 0 to 3, so the 0xFF at offset 4 is the first bad
  // byte; the "z" after it is never reached.
  EXPECT_EQ(utf8_error_offset("ab\xC3\xA9\xFFz"), 4u);
  // A truncated three-byte sequence is reported at its lead byte, offset 2, not at the end of the
  // input.
  EXPECT_EQ(utf8_error_offset("ab\xE2\x82"), 2u);

  const std::string bad = "a\xC3\xA9\xFF\xE2\x82z\xC3\xA9";
  const std::string fixed = replace_invalid_utf8(bad, '\x1A');
  // Each bad byte becomes one '\x1A': the 0xFF, then E2 and 82 of the truncated sequence, so three
  // in all. The output has the same length as the input and every offset is kept.
  EXPECT_EQ(fixed, "a\xC3\xA9\x1A\x1A\x1Az\xC3\xA9");
  EXPECT_TRUE(is_valid_utf8(fixed));
}

TEST(Utf8, EncodesEveryLength) {
  std::string out;
  for (char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) append_utf8(out, cp);
  // A surrogate cannot be encoded, so it comes out as EF BF BD, the UTF-8 form of U+FFFD, at the
  // end of the expected string.
  append_utf8(out, 0xD800);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(Utf8, CharacterBoundaries) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC";  // a é €, bytes 0 | 1 2 | 3 4 5
  // There is one entry per offset from 0 to 6. The end offset 6 counts as a boundary, while the
  // offsets inside é (2) and € (4, 5) do not.
  const bool boundary[] = {true, true, false, true, false, false, true};
  for (std::size_t i = 0; i <= text.size(); ++i) EXPECT_EQ(is_char_boundary(text, i), boundary[i]) << i;
  EXPECT_FALSE(is_char_boundary(text, 7));
  // Ceil rounds up to the next start and floor rounds down. An offset past the end, such as 99,
  // clamps to the size 6 in both.
  EXPECT_EQ(ceil_char_boundary(text, 2), 3u);
  EXPECT_EQ(ceil_char_boundary(text, 4), 6u);
  EXPECT_EQ(ceil_char_boundary(text, 99), 6u);
  EXPECT_EQ(floor_char_boundary(text, 2), 1u);
  EXPECT_EQ(floor_char_boundary(text, 5), 3u);
  EXPECT_EQ(floor_char_boundary(text, 99), 6u);
}

}  // namespace
}  // namespace tarnel
