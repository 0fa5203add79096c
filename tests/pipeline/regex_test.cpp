/*
 * Tests the regex layer: how translate_pattern rewrites \s, \S, \w, \W and \b into Unicode-aware
 * forms, using a look-ahead hint and a one-sided boundary where the next item is known, and that
 * compiled patterns follow Unicode definitions of word, digit, space and line end. Random texts
 * check that the optimised and ASCII-digit forms match like the reference. Search tests check that
 * a match error ends only one search and is logged, that resumed searches see the text before the
 * resume point, and that an anchored copy answers like search-time anchoring.
 */
#include "pipeline/regex.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "generated_text.hpp"
#include "match_lists.hpp"
#include "pipeline/heuristic_scanner.hpp"
#include "pipeline/pattern_set.hpp"
#include "pipeline/regex_translate.hpp"
#include "platform/base/log.hpp"

namespace tarnel {
namespace {

using Spans = testing_support::MatchList;
using testing_support::all_matches;

// A compile failure is recorded as a test failure and yields an empty list so the remaining cases
// still run.
Spans matches_of(std::string_view pattern, std::string_view text) {
  RegexCompileResult r = compile_regex(pattern);
  EXPECT_TRUE(r.regex) << r.error;
  if (!r.regex) return {};
  MatchScratch scratch;
  return all_matches(*r.regex, text, scratch);
}

std::vector<std::string> whole_matches(std::string_view pattern, std::string_view text) {
  std::vector<std::string> out;
  // Group 0 is the whole match; its pair holds the start and end byte offsets.
  for (const auto& m : matches_of(pattern, text)) out.emplace_back(text.substr(m[0].first, m[0].second - m[0].first));
  return out;
}

TEST(RegexTranslate, RewritesOnlyTheUnicodeSensitiveEscapes) {
  const std::string w = unicode_word_class();
  // A full word boundary from look-arounds on the Unicode word class: a word character behind and
  // none ahead, or the reverse.
  const std::string full_b = "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
  // Decimal digits are ASCII digits or non-ASCII characters.
  const std::string digit_start = "(?=[0-9\\x{80}-\\x{10FFFF}])";
  struct Case {
    std::string in, out;
  };
  // When \b is followed by an item that must consume a character, a look-ahead on that item's
  // first characters comes first; if those can only be word characters, only "no word character
  // behind" is left to check, otherwise the full boundary stays.
  const Case cases[] = {
      {"a\\sb", "a\\p{White_Space}b"},
      {"[\\s,]+", "[\\p{White_Space},]+"},
      {"\\S", "\\P{White_Space}"},
      {"[\\d\\s\\-\\.]", "[\\d\\p{White_Space}\\-\\.]"},
      {"x\\b", "x" + full_b},                                         // nothing follows: full boundary
      {"\\b\\d{3}", digit_start + "(?=\\d)(?<!" + w + ")\\d{3}"},     // a digit must follow
      {"\\b[A-Z]{2}", "(?=[A-Z])(?<!" + w + ")[A-Z]{2}"},
      {"\\b(?:4|5[1-5])", "(?=4|5)(?<!" + w + ")(?:4|5[1-5])"},
      {"\\b[01]?\\d", digit_start + "(?=[01]|\\d)(?<!" + w + ")[01]?\\d"},  // optional item, then a required one
      {"\\b[A-ZÀ-Ú]", "(?=[A-ZÀ-Ú])" + full_b + "[A-ZÀ-Ú]"},          // "×" is in À-Ú and is no word character
      {"\\b\\$", "(?=\\$)" + full_b + "\\$"},
      {"\\bA?", full_b + "A?"},                                       // may match nothing: no hint
      {"\\b(?=x)", full_b + "(?=x)"},
      {"\\b[a-z\\s]", "(?=[a-z\\p{White_Space}])" + full_b + "[a-z\\p{White_Space}]"},
      {"[\\b]", "[\\b]"},                                             // backspace in a class stays
      {"\\\\b\\\\s", "\\\\b\\\\s"},                                   // escaped backslashes stay
      {"[]\\s]", "[]\\p{White_Space}]"},                              // "]" first in a class
      {"[^]x]\\s", "[^]x]\\p{White_Space}"},
      {"\\w[\\w-]\\W", w + "[" + w.substr(1, w.size() - 2) + "-][^" + w.substr(1, w.size() - 2) + "]"},
  };
  for (const Case& c : cases) EXPECT_EQ(translate_pattern(c.in), c.out) << c.in;
  // The reference translation keeps the full boundary and adds no hint.
  EXPECT_EQ(translate_pattern_reference("\\b\\d"), full_b + "\\d");
}

// Each pattern is compiled through matches_of and must yield exactly the listed whole matches, in
// order.
TEST(RegexTranslate, FollowsUnicodeDefinitionsNotTheEnginesOwn) {
  struct Case {
    std::string pattern, text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // "¹" is a number but no word character; U+0301 is a mark and is one.
      {"\\b\\d+\\b", "\xC2\xB9" "42 7\xCC\x81 9_", {"42"}},
      {"\\w+", "a\xCC\x81" "b \xC2\xB9 x_y \xD9\xA5", {"a\xCC\x81" "b", "x_y", "\xD9\xA5"}},
      // U+180E is not White_Space; U+0085 and U+3000 are.
      {"a\\sb", "a\xE1\xA0\x8E" "b a\xC2\x85" "b a\xE3\x80\x80" "b", {"a\xC2\x85" "b", "a\xE3\x80\x80" "b"}},
      {"a\\Sb", "a\xE1\xA0\x8E" "b a b", {"a\xE1\xA0\x8E" "b"}},
      // A "\n" ends a line; "\r" alone does not.
      {"(?m)^x", "x\nx\rx", {"x", "x"}},
      {"a.b", "a\nb a\rb", {"a\rb"}},
      {"\\Bb", "ab b", {"b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(whole_matches(c.pattern, c.text), c.expected) << c.pattern;
}

// Compiles every full-set pattern and the eight heuristic patterns twice, optimised and with the
// reference translation, and compares all matches on 3,000 mutated texts each.
TEST(RegexTranslate, OptimisedBoundariesMatchLikeTheReference) {
  std::vector<std::string_view> patterns;
  // regex_source gives the text of each compiled pattern, which is compiled again here in both
  // forms.
  for (const PiiPattern& p : build_pattern_set({"us", "eu", "br", "de"}).patterns) patterns.push_back(regex_source(*p.regex));
  const HeuristicPatternTexts& h = heuristic_pattern_texts();
  for (std::string_view p : {h.name_role, h.name_percent, h.line_name, h.company_suffix, h.company_after_word,
                             h.company_percent, h.pt_representative, h.pt_street_address}) {
    patterns.push_back(p);
  }
  std::mt19937 rng(7);
  MatchScratch scratch;
  std::size_t compared = 0;
  for (std::string_view pattern : patterns) {
    RegexCompileResult optimised = compile_regex(pattern);
    RegexCompileResult reference = compile_regex(pattern, {.reference_translation = true});
    ASSERT_TRUE(optimised.regex && reference.regex) << pattern;
    for (int i = 0; i < 3000; ++i) {
      const std::string text = testing_support::mutated_text(rng, 4);
      const Spans expected = all_matches(*reference.regex, text, scratch);
      ASSERT_EQ(all_matches(*optimised.regex, text, scratch), expected)
          << pattern << "\non: " << testing::PrintToString(text);
      compared += expected.size();
    }
  }
  EXPECT_GT(compared, 3000u);  // the texts do exercise the patterns
}

TEST(RegexTranslate, AsciiDigitVariantMatchesAlikeOnTextsWithoutOtherDigits) {
  // In the ASCII-digit form \d becomes [0-9], also inside classes, and the digit hint loses its
  // non-ASCII range.
  const std::string w = unicode_word_class();
  EXPECT_EQ(translate_pattern_ascii_digits("\\b\\d{2}[\\d,]\\s"),
            "(?=[0-9])(?<!" + w + ")[0-9]{2}[0-9,]\\p{White_Space}");

  MatchScratch scratch;
  struct DigitCase {
    const char* text;
    TextDigits digits;
  };
  // A text counts as AsciiOnly unless it holds a non-ASCII decimal digit; superscripts and
  // fractions are numbers but not decimal digits.
  const DigitCase digit_cases[] = {
      {"", TextDigits::AsciiOnly},
      {"Invoice 123, S\xC3\xA3o Paulo", TextDigits::AsciiOnly},
      {"x\xC2\xB9 \xC2\xBD", TextDigits::AsciiOnly},  // superscript one, one half: not decimal digits
      {"12\xD9\xA5", TextDigits::Any},                  // Arabic-Indic five
      {"\xC3\xA9\xEF\xBC\x91", TextDigits::Any},       // fullwidth one after a letter
  };
  for (const DigitCase& c : digit_cases) EXPECT_EQ(text_digits(c.text, scratch), c.digits) << c.text;

  std::vector<std::string_view> patterns;
  for (const PiiPattern& p : build_pattern_set({"us", "eu", "br", "de"}).patterns) patterns.push_back(regex_source(*p.regex));
  const HeuristicPatternTexts& h = heuristic_pattern_texts();
  for (std::string_view p : {h.name_role, h.name_percent, h.line_name, h.company_suffix, h.company_after_word,
                             h.company_percent, h.pt_representative, h.pt_street_address}) {
    patterns.push_back(p);
  }
  std::mt19937 rng(11);
  std::size_t compared = 0;
  std::size_t other_digit_texts = 0;
  for (std::string_view pattern : patterns) {
    RegexCompileResult compiled = compile_regex(pattern);
    ASSERT_TRUE(compiled.regex) << pattern;
    for (int i = 0; i < 3000; ++i) {
      const std::string text = testing_support::mutated_text(rng, 4);
      const TextDigits digits = text_digits(text, scratch);
      // Texts with other digits are skipped, since the ASCII-digit search only has to agree where
      // no such digit occurs.
      if (digits == TextDigits::Any) {
        ++other_digit_texts;
        continue;
      }
      const Spans expected = all_matches(*compiled.regex, text, scratch);
      Spans got;
      // Passing the digits result to for_each_match must give the same groups as the default
      // search.
      for_each_match(*compiled.regex, text, scratch, [&](const RegexMatch& m) {
        got.push_back(testing_support::groups_of(*compiled.regex, m));
        return true;
      }, digits);
      ASSERT_EQ(got, expected) << pattern << "\non: " << testing::PrintToString(text);
      compared += expected.size();
    }
  }
  EXPECT_GT(compared, 3000u);
  EXPECT_GT(other_digit_texts, 100u);  // texts with other digits do come up, and are told apart
}

// Filled by capture while it is the installed log sink; the test clears it first so only its own
// messages are counted.
std::vector<std::string> logged;
void capture(LogLevel, std::string_view target, std::string_view message) {
  logged.push_back(std::string(target) + ": " + std::string(message));
}

TEST(RegexSearch, AMatchErrorEndsThatSearchOnlyAndIsLogged) {
  // "x" matches at 0; the nested quantifier then meets forty "a"s followed by "b", where $ never
  // holds, and the test expects the search to end as Failed after that one match.
  RegexCompileResult r = compile_regex("x|(?:a+)+$");
  ASSERT_TRUE(r.regex) << r.error;
  const std::string text = "x" + std::string(40, 'a') + "b";
  logged.clear();
  const LogSink previous = set_log_sink(capture);
  MatchScratch scratch;
  std::vector<std::size_t> starts;
  const SearchEnd end = for_each_match(*r.regex, text, scratch, [&](const RegexMatch& m) {
    starts.push_back(m.start());
    return true;
  });
  // The previous sink is put back before any assertion, so an early return cannot leave capture
  // installed.
  set_log_sink(previous);
  EXPECT_EQ(end, SearchEnd::Failed);
  EXPECT_EQ(starts, std::vector<std::size_t>{0});
  ASSERT_EQ(logged.size(), 1u);
  // rfind with position 0 returns 0 only when the message begins with the given prefix.
  EXPECT_EQ(logged[0].rfind("pipeline::regex: match error -", 0), 0u) << logged[0];

  // The same scratch serves the next pattern normally.
  RegexCompileResult other = compile_regex("a+b");
  ASSERT_TRUE(other.regex);
  // "a+b" matches once, the forty "a"s and the "b".
  EXPECT_EQ(all_matches(*other.regex, text, scratch).size(), 1u);
}

TEST(RegexSearch, StartsAfterTheLastMatchOnTheWholeText) {
  // Look-behind sees the text before the resume point; an empty match moves
  // on by one whole character.
  EXPECT_EQ(whole_matches("(?<=a)b", "abab"), (std::vector<std::string>{"b", "b"}));
  // "é" is two bytes, so after the empty match at 0 the search resumes at byte 2, not inside the
  // character.
  EXPECT_EQ(matches_of("x*", "\xC3\xA9x").size(), 3u);  // "" at 0, "x" at 2, "" at 3
  RegexCompileResult bad = compile_regex("(unclosed");
  EXPECT_FALSE(bad.regex);
  // A compile error message names the offset where the pattern failed.
  EXPECT_NE(bad.error.find("offset"), std::string::npos);
}

// The copy compiled anchored answers an anchored search at every offset as
// the search-time option does, groups included.
TEST(RegexSearch, AnchoredCopyMatchesLikeTheSearchTimeAnchor) {
  // Patterns with groups that may not take part, \b boundaries and a look-behind that can match
  // empty.
  const char* patterns[] = {R"((Rua|Avenida)\s+([A-Z]\w+)(?:,\s*(\d+))?)", R"(\b[A-Z][a-z]+(?:\s+[A-Z][a-z]+)+\b)",
                            R"((?<=\s)x?)"};
  const std::string text = "na Rua Augusta, 123 e Avenida Paulista; Maria Silva Costa  x Rua  Verde";
  MatchScratch scratch;
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    const RegexPtr plain = compile_fixed_regex(pattern);
    const RegexPtr anchored = compile_fixed_regex(pattern, {.anchored_searches = true});
    // Offsets run up to text.size() inclusive, so a search from the very end is compared too.
    for (std::size_t offset = 0; offset <= text.size(); ++offset) {
      // With the fourth argument true the search must match at the offset itself; result and
      // groups must be equal for both compilations.
      const MatchOnce a = match_once(*plain, text, offset, true, scratch);
      const MatchOnce b = match_once(*anchored, text, offset, true, scratch);
      EXPECT_EQ(a.result, b.result) << offset;
      EXPECT_EQ(a.groups, b.groups) << offset;
      // Unanchored searches of the same regex are not anchored by the copy.
      EXPECT_EQ(match_once(*plain, text, offset, false, scratch).groups,
                match_once(*anchored, text, offset, false, scratch).groups)
          << offset;
    }
  }
}

}  // namespace
}  // namespace tarnel
