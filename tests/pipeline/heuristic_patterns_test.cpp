/*
 * Checks, on random texts, that the scanner's company patterns find the same matches with the same
 * group spans as their first written forms, that searching only the word stretches of a text
 * (for_each_match_after_runs with a lead regex) finds what a plain search of the whole text finds,
 * and that the street-address search finds what pt_street_address_re finds alone. Whole MatchLists
 * are compared, so every group must agree, not only the whole match. Fixed seeds draw the same
 * texts on each run, and lower bounds on the number of compared matches make sure the texts do
 * match.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "generated_text.hpp"
#include "match_lists.hpp"
#include "pipeline/heuristic_scanner.hpp"
#include "pipeline/regex.hpp"
#include "pipeline/street_search.hpp"

namespace tarnel {
namespace {

using testing_support::all_matches;
using testing_support::MatchList;

// The company patterns as first written (the optional particle and the
// blanks after it as separate items; blanks before the optional suffix that
// can be given back).
constexpr std::string_view COMPANY_SUFFIX_AS_WRITTEN =
    R"re(\b((?:[A-ZÀ-Ú][A-Za-zà-ÿ]*(?:[ ]+(?:de|da|do|dos|das|e|y)?[ ]*[A-ZÀ-Ú][A-Za-zà-ÿ]*)*))[ ]+(LLC|Inc\.?|Corp\.?|Corporation|Ltd\.?|Limited|LLP|LP|PLC|GmbH|S\.?A\.?|SARL|AG|BV|NV|Pty|Co\.?|LTDA\.?|Ltda\.?|EIRELI|ME|EPP|S/?S|Cia\.?)\b)re";
constexpr std::string_view COMPANY_PERCENT_AS_WRITTEN =
    R"re(((?:[A-Z][A-Za-z]*(?:[ ]+[A-Z][A-Za-z]*)*[ ]+(?:LLC|Inc\.?|Corp\.?|Ltd\.?)?))\s*[–—\-]\s*\d+(?:\.\d+)?%)re";
constexpr std::string_view COMPANY_AFTER_WORD_AS_WRITTEN =
    R"re((?:of|by|to|from|with|and|é)\s+((?:[A-ZÀ-Ú][A-Za-zà-ÿ]*(?:\s+(?:de|da|do|dos|das|e|y)?\s*[A-ZÀ-Ú][A-Za-zà-ÿ]*)*)\s+(?:LLC|Inc\.?|Corp\.?|Corporation|Ltd\.?|Limited|LLP|LP|LTDA\.?|Ltda\.?|EIRELI|ME|EPP)))re";

// "×" lies in À-Ú and "÷" in à-ÿ although neither is a letter, so the texts reach the edges of the
// character ranges; "Acme" is listed twice to come up more often.
const std::vector<std::string_view> COMPANY_PIECES = {
    "Acme", "ACME", "Blue", "Harbor", "\xC3\x81gua", "\xC3\x97", "Foo\xC3\xB7" "Bar", "Acme", "Nova", "de", "da",
    "dos", "e", "y", "van", "LLC", "Inc", "Inc.", "Corp.", "Ltd", "S.A.", "SA", "S/S", "Co.", "GmbH", "Ltda.", "ME",
    "of", "by", "and", "\xC3\xA9", "with", "x", "-", "40%", "deX", "- 5%", "\xE2\x80\x94", "12.5%"};

// Words made of run characters only (letters, no punctuation).
const std::vector<std::string_view> RUN_WORDS = {"Acme", "Blue", "Harbor", "Maria", "Silva", "de", "da", "dos", "e",
                                                 "LLC", "Inc", "Ltd", "SA", "of", "and", "\xC3\xA9", "Jos\xC3\xA9",
                                                 "\xC3\x81gua", "ACME", "x", "Toto", "la"};

// Collects the matches the run-by-run search reports, with every group span, in the same form as
// all_matches, so the two searches can be compared directly; returning true keeps the search
// going.
MatchList run_by_run(const Regex& regex, const Regex& lead, std::string_view text, MatchScratch& scratch) {
  MatchList out;
  for_each_match_after_runs(regex, lead, text, find_run_stretches(text), scratch, [&](const RegexMatch& m) {
    out.push_back(testing_support::groups_of(regex, m));
    return true;
  });
  return out;
}

// For each of the three company patterns, the scanner's regex and the first form compiled from the
// text above must give equal match lists on 20,000 sequences of 1 to 12 pieces.
TEST(HeuristicPatterns, CompanyPatternsMatchLikeTheirFirstForm) {
  const HeuristicScanner scanner = HeuristicScanner::create();
  const std::pair<const Regex*, std::string_view> pairs[] = {
      {scanner.company_suffix_re, COMPANY_SUFFIX_AS_WRITTEN},
      {scanner.company_after_word_re, COMPANY_AFTER_WORD_AS_WRITTEN},
      {scanner.company_percent_re, COMPANY_PERCENT_AS_WRITTEN}};
  std::mt19937 rng(11);
  MatchScratch scratch;
  for (const auto& [rewritten, original_text] : pairs) {
    RegexCompileResult original = compile_regex(original_text);
    ASSERT_TRUE(original.regex) << original.error;
    std::size_t compared = 0;
    for (int i = 0; i < 20000; ++i) {
      // Short enough for the first form, whose cost doubles with every
      // double blank.
      const std::string text = testing_support::word_sequence(rng, COMPANY_PIECES, 1 + rng() % 12);
      // One scratch serves both searches in turn, so the comparison also shows that reusing it
      // does not change results.
      const MatchList expected = all_matches(*original.regex, text, scratch);
      ASSERT_EQ(all_matches(*rewritten, text, scratch), expected) << testing::PrintToString(text);
      compared += expected.size();
    }
    // More than 500 matches per pattern, so the equality is not met only by empty lists.
    EXPECT_GT(compared, 500u);
  }
}

// Each pattern is paired with its lead regex; the run-by-run result must equal a plain search of
// the same text.
TEST(HeuristicPatterns, RunByRunSearchFindsThePlainSearchMatches) {
  const HeuristicScanner s = HeuristicScanner::create();
  const std::pair<const Regex*, const Regex*> pairs[] = {{s.company_suffix_re, s.company_suffix_lead},
                                                         {s.company_after_word_re, s.company_after_word_lead},
                                                         {s.company_percent_re, s.company_percent_lead},
                                                         {s.name_role_re, s.name_role_lead},
                                                         {s.name_percent_re, s.name_percent_lead}};
  // Names, roles, dashes and percentages are added so the name_role and name_percent patterns also
  // find matches; repeated names come up more often.
  std::vector<std::string_view> pieces = COMPANY_PIECES;
  for (std::string_view p : {"Maria", "Pedro", "Jos\xC3\xA9", "Silva", "McDonald", "do", "la", ",", "Director",
                             "Authorized  Representative", "-", "\xE2\x80\x93", "25%", "5.5%", "Ana\xC3\x80" "b",
                             "Toto", "alberto", "Roberto", "Maria", "Pedro", "Silva", "Maria Silva, Director",
                             "Pedro da Silva - 25%", "Acme Blue LLC - 40%", "of Blue Harbor LLC", "Ana Lopes,  Manager",
                             "Jos\xC3\xA9 Silva \xE2\x80\x94 5.5%"}) {
    pieces.push_back(p);
  }
  std::mt19937 rng(5);
  MatchScratch scratch;
  std::size_t stretched = 0;
  for (const auto& [regex, lead] : pairs) {
    std::size_t compared = 0;
    for (int i = 0; i < 3000; ++i) {
      // Short texts, and texts with stretches of words longer than 1024
      // bytes, which are searched run by run.
      std::string text;
      // Every third text opens with 150 to 399 run words separated only by blanks, tabs and line
      // breaks (blanks_only leaves out "" and ", "), so nothing splits the stretch, followed by 1
      // to 8 ordinary pieces.
      if (i % 3 == 0) {
        // A long stretch of words only, then a tail that may complete a match.
        text = testing_support::word_sequence(rng, RUN_WORDS, 150 + rng() % 250, true);
        text += testing_support::word_sequence(rng, pieces, 1 + rng() % 8);
      } else {
        text = testing_support::word_sequence(rng, pieces, 1 + rng() % 30);
      }
      const MatchList expected = all_matches(*regex, text, scratch);
      ASSERT_EQ(run_by_run(*regex, *lead, text, scratch), expected) << testing::PrintToString(text);
      compared += expected.size();
      // Counts the texts where find_run_stretches found at least one span, that is, the texts that
      // took the run-by-run path.
      stretched += find_run_stretches(text).spans.empty() ? 0 : 1;
    }
    EXPECT_GT(compared, 50u) << regex_source(*regex);
  }
  EXPECT_GT(stretched, 100u);  // run-by-run mode was exercised
}

// for_each_street_address with the scanner's street data must report the same matches, groups
// included, as pt_street_address_re on its own.
TEST(HeuristicPatterns, StreetSearchFindsThePlainSearchMatches) {
  const HeuristicScanner s = HeuristicScanner::create();
  const std::vector<std::string_view> words = {
      "Rua", "Av.", "Av", "Avenida", "Pra\xC3\xA7" "a", "na", "\xC3\xA0", "Augusta", "\xC3\x89lida", "\xC3\x97",
      "abc", "Paulo", "123", "7", "n\xC2\xB0", "n\xC2\xBA", "no", ",", "/", "Banana", "naRua", "S\xC3\xA3o",
      "Rua Augusta, 12", "na  Rua Flores, n\xC2\xBA 5"};
  std::mt19937 rng(17);
  MatchScratch scratch;
  std::size_t compared = 0;
  for (int i = 0; i < 4000; ++i) {
    // Even rounds join words with separators, and each tenth round takes up to 300 words; odd
    // rounds glue words together, giving forms such as "RuaAugusta".
    const std::string text = i % 2 == 0 ? testing_support::word_sequence(rng, words, 1 + rng() % (i % 10 == 0 ? 300 : 25))
                                        : testing_support::random_text(rng, words, 1 + rng() % 25);
    MatchList found;
    for_each_street_address(s.street, text, scratch, [&](const RegexMatch& m) {
      found.push_back(testing_support::groups_of(*s.pt_street_address_re, m));
      return true;
    });
    const MatchList expected = all_matches(*s.pt_street_address_re, text, scratch);
    ASSERT_EQ(found, expected) << testing::PrintToString(text);
    compared += expected.size();
  }
  EXPECT_GT(compared, 500u);
}

}  // namespace
}  // namespace tarnel
