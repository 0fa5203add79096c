/*
 * Checks the Unicode helpers against fixed expectations: White_Space membership over the whole
 * code point range, upper and lowercase properties including the Other_ ones and titlecase, full
 * lowercasing that ignores a Turkish default locale, and trimming and word splitting by
 * White_Space. Ill-formed bytes are expected to pass through unchanged rather than fail.
 */
#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <clocale>
#include <set>
#include <string>

#include "platform/unicode/casing.hpp"
#include "platform/unicode/properties.hpp"
#include "platform/unicode/utf8.hpp"
#include "platform/unicode/white_space.hpp"

namespace tarnel {
namespace {

TEST(UnicodeProperties, WhiteSpaceIsExactlyTheListedCodePoints) {
  const std::set<char32_t> listed = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                     0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                     0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Walks all 0x110000 code points; ASSERT stops at the first mismatch and prints it in hex.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    ASSERT_EQ(is_white_space(cp), listed.count(cp) == 1) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(UnicodeProperties, UppercaseAndLowercase) {
  struct Case {
    char32_t cp;
    bool upper, lower;
  };
  const Case cases[] = {
      {U'A', true, false},       {U'z', false, true},      {U'1', false, false},
      {U'\u00C9', true, false},  {U'\u00E9', false, true},  // É é
      {U'\u00DF', false, true},  {U'\u1E9E', true, false},  // ß ẞ
      {U'\u0130', true, false},  {U'\u0131', false, true},  // İ ı
      {U'\u2160', true, false},  {U'\u00AA', false, true},  // Ⅰ (Other_Uppercase) ª (Other_Lowercase)
      {U'\u01C5', false, false},                            // titlecase Dž
      {U'\u4E2D', false, false},                            // 中
  };
  // Both properties are checked separately, so a character may be neither, as titlecase and CJK
  // are here.
  for (const Case& c : cases) {
    EXPECT_EQ(is_uppercase(c.cp), c.upper) << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_EQ(is_lowercase(c.cp), c.lower) << std::hex << static_cast<unsigned>(c.cp);
  }
}

TEST(UnicodeCasing, FullLowerCasingWithRootRulesWhateverTheDefaultLocale) {
  // A Turkish default must not change the mapping of "I".
  const std::string saved = uloc_getDefault();
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("tr_TR", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  std::setlocale(LC_ALL, "tr_TR.UTF-8");  // may be missing; ICU's default is what counts

  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"Hello WORLD 42", "hello world 42"},
      {"ISTANBUL", "istanbul"},
      {"\xC4\xB0", "i\xCC\x87"},                                         // İ -> i + U+0307
      {"\xC3\x89TAT \xC3\x80 S\xC3\x83O PAULO", "\xC3\xA9tat \xC3\xA0 s\xC3\xa3o paulo"},  // ÉTAT À SÃO PAULO
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},          // ΣΑΣ -> σας (final sigma)
      {"\xE1\xBA\x9E", "\xC3\x9F"},                                      // ẞ -> ß
      {"A\xFF" "B", "a\xFF" "b"},                                        // ill-formed byte kept
  };
  // EXPECT lets every case run after a failure.
  for (const Case& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;

  status = U_ZERO_ERROR;
  uloc_setDefault(saved.c_str(), &status);
  std::setlocale(LC_ALL, "C");
}

TEST(UnicodeWhiteSpace, TrimRemovesOnlyWhiteSpace) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  John  Smith \n", "John  Smith"},
      {"\xE3\x80\x80" "abc" "\xC2\xA0\xE2\x80\xAF", "abc"},                       // U+3000 … U+00A0 U+202F
      {"\xE1\xA0\x8E" "abc" "\xE2\x80\x8B", "\xE1\xA0\x8E" "abc" "\xE2\x80\x8B"},  // U+180E, U+200B stay
      {"\xC3\xA9", "\xC3\xA9"},
      {" \x80", "\x80"},  // a stray continuation byte is not White_Space
  };
  // PrintToString shows the escaped bytes of a failing input.
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << testing::PrintToString(c.in);
  // Blank means made only of White_Space; U+180E is outside the listed set, so it is not blank.
  EXPECT_TRUE(is_blank("\xE2\x80\xA8 \xC2\x85"));
  EXPECT_FALSE(is_blank("\xE1\xA0\x8E"));
}

TEST(UnicodeWhiteSpace, WordsAreMaximalRunsOfNonWhiteSpace) {
  // U+2003 and the tab split words; U+180E is not White_Space, so "Silva" through "x" stays one
  // word.
  const std::string text = "  Jos\xC3\xA9\xE2\x80\x83" "da\tSilva\xE1\xA0\x8Ex ";
  const auto words = white_space_words(text);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(text.substr(words[0].start, words[0].end - words[0].start), "Jos\xC3\xA9");
  EXPECT_EQ(text.substr(words[1].start, words[1].end - words[1].start), "da");
  EXPECT_EQ(text.substr(words[2].start, words[2].end - words[2].start), "Silva\xE1\xA0\x8Ex");
  // Offsets are byte positions: the two leading spaces put the first word at 2.
  EXPECT_EQ(words[0].start, 2u);
  EXPECT_TRUE(white_space_words(" \n ").empty());
}

}  // namespace
}  // namespace tarnel
