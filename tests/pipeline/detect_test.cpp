/*
 * Table tests for detect_page and run_rule_layers on short texts. cases() pairs each label and
 * text with the findings expected from the regex and heuristic layers, each as category, text,
 * byte offsets, layer and sometimes confidence, and with a code list that defaults to all five
 * sets. The first test runs every row with no model and also checks the page number, a
 * 36-character id and the default replacement. The rest check that a null model never calls the
 * progress callback, that run_rule_layers lists regex findings first, that ill-formed bytes keep
 * offsets true, and that on a large page detect_page matches a stable sort of run_rule_layers by
 * start.
 */
#include "pipeline/detect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "finding_matchers.hpp"
#include "platform/base/uuid.hpp"

namespace tarnel {
namespace {

using testing_support::Expected;
using enum PiiCategory;

// Every row uses all five sets unless it names its own, as "regional sets only for their codes"
// does with "global" alone, which drops the SSN.
const std::vector<std::string> ALL_CODES = {"global", "us", "eu", "br", "de"};

// n copies of s; an n of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  std::string label;
  std::string text;
  std::vector<Expected> expected;
  // Defaulted so most rows need not list codes.
  std::vector<std::string> codes = ALL_CODES;
};

std::vector<Case> cases() {
  // A two-byte character: runs of it put a character boundary every two bytes, which the window
  // rows use to land a window edge mid-character.
  const std::string e_acute = "\xC3\xA9";
  // Offsets are byte offsets with the end exclusive: "Call " is 5 bytes, so the phone runs 5 to
  // 20; the Portuguese representative's name has one two-byte character and spans 21 bytes (39 to
  // 60) for 20 characters; in the first window row, 2 + 4 + 37*2 + 1 = 81 puts "Bank Smith" at 81
  // to 91.
  return {
      {"empty page", "", {}},
      // Regex layer.
      {"international phone wins over ddd-ddd-dddd",
       "Call +1 555-123-4567 now",
       {{PhoneNumber, "+1 555-123-4567", 5, 20, "regex", 0.95}}},
      {"six ASCII digits are no phone", "tel +1 234-56 x", {}},
      {"seven ASCII digits are", "tel +1 234-567 x", {{PhoneNumber, "+1 234-567", 4, 14, "regex"}}},
      {"non-ASCII digits match \\d but do not count",
       "tel +1 \xD9\xA5\xD9\xA5\xD9\xA5 \xD9\xA5\xD9\xA5\xD9\xA5 \xD9\xA5\xD9\xA5 x",
       {}},
      {"non-ASCII digits stay inside a phone with enough ASCII digits",
       "tel +1 555 \xD9\xA5\xD9\xA5 4567 x",
       {{PhoneNumber, "+1 555 \xD9\xA5\xD9\xA5 4567", 4, 20, "regex"}}},
      {"currency code R needs no boundary", "ROOM R101", {{MonetaryAmount, "R101", 5, 9, "regex"}}},
      {"a two-byte amount is dropped", "R5", {}},
      {"US is no currency code: the dollar pattern takes it",
       "US$ 1,000.00",
       {{MonetaryAmount, "$ 1,000.00", 2, 12, "regex"}}},
      {"a web address keeps a trailing comma",
       "see https://example.com/a, then",
       {{Url, "https://example.com/a,", 4, 26, "regex"}}},
      {"no octet above 255", "256.1.1.1", {}},
      {"IPv4", "192.168.1.1", {{IpAddress, "192.168.1.1", 0, 11, "regex"}}},
      {"card number", "4111111111111111", {{CreditCard, "4111111111111111", 0, 16, "regex", 0.95}}},
      {"an EU tax id has the shape of an IBAN, which runs first",
       "VAT DE123456789 due",
       {{IBAN, "DE123456789", 4, 15, "regex"}}},
      {"regional numbers",
       "SSN 123-45-6789, EIN 12-3456789, CPF 123.456.789-09, CNPJ 12.345.678/0001-90, CEP 01310-100, "
       "StNr 12 345 67890",
       {{SocialSecurityNumber, "123-45-6789", 4, 15, "regex"},
        {TaxId, "12-3456789", 21, 31, "regex"},
        {NationalId, "123.456.789-09", 37, 51, "regex"},
        {TaxId, "12.345.678/0001-90", 58, 76, "regex"},
        {Address, "01310-100", 82, 91, "regex"},
        {TaxId, "12 345 67890", 98, 110, "regex"}}},
      {"regional sets only for their codes",
       "SSN 123-45-6789",
       {},
       {"global"}},
      {"e-mail, dates and amounts",
       "mail ana@example.org on March 5th, 2024 or 01/02/2020 for $ 1,200.50 and EUR 30,00",
       {{Email, "ana@example.org", 5, 20, "regex"},
        {Date, "March 5th, 2024", 24, 39, "regex"},
        {Date, "01/02/2020", 43, 53, "regex"},
        {MonetaryAmount, "$ 1,200.50", 58, 68, "regex"},
        {MonetaryAmount, "EUR 30,00", 73, 82, "regex"}}},
      // Unicode rules of the pattern language.
      {"a word boundary after a superscript digit", "\xC2\xB9" "4111111111111111",
       {{CreditCard, "4111111111111111", 2, 18, "regex"}}},
      {"no word boundary before a combining mark", "192.168.1.1\xCC\x81", {}},
      {"U+180E is no White_Space", "12\xE1\xA0\x8E" "345\xE1\xA0\x8E" "67890", {}},
      {"U+3000 is White_Space", "12\xE3\x80\x80" "345\xE3\x80\x80" "67890",
       {{TaxId, "12\xE3\x80\x80" "345\xE3\x80\x80" "67890", 0, 16, "regex"}}},
      // Heuristic scanner.
      {"no capital letters", "the quick brown fox signed by someone, director", {}},
      {"name before a role, particle inside",
       "Pedro da Silva, Director",
       {{PersonName, "Pedro da Silva", 0, 14, "heuristic", 0.92}}},
      {"a suffix before a period ends at the boundary",
       "Acme Inc. signed",
       {{CompanyName, "Acme Inc", 0, 8, "heuristic", 0.9}}},
      {"agreement titles are no companies", "Amended And Restated Holdings LLC", {}},
      {"only a leading 'liability' is refused",
       "Limited Liability Partners LLC",
       {{CompanyName, "Limited Liability Partners LLC", 0, 30, "heuristic", 0.9}}},
      {"company after a word",
       "shares of Blue Harbor Ltda.\nx",
       {{CompanyName, "Blue Harbor Ltda", 10, 26, "heuristic", 0.9}}},
      {"company with a percentage",
       "owned by\nNorth Star LLC - 40%",
       {{CompanyName, "North Star LLC", 9, 23, "heuristic", 0.9}}},
      {"name with a percentage",
       "held by\nMaria Lopez \xE2\x80\x93 25%",
       {{PersonName, "Maria Lopez", 8, 19, "heuristic", 0.9}}},
      {"a business word makes a line a company",
       "Acme Holdings",
       {{CompanyName, "Acme Holdings", 0, 13, "heuristic", 0.8}}},
      {"stop word with a keyword before",
       "Signed by Bank Smith",
       {{PersonName, "Bank Smith", 10, 20, "heuristic", 0.75}}},
      {"stop word with a keyword after",
       "Bank Smith\nShareholder",
       {{PersonName, "Bank Smith", 0, 10, "heuristic", 0.75}}},
      {"stop word without a keyword", "Bank Smith", {}},
      {"all stop words, keyword or not", "Signed by The Company", {}},
      {"line names start with A to Z", "\xC3\x81lvaro Souza", {}},
      {"a name word after the first letter is lower case",
       "Jean-Luc Picard",
       {{PersonName, "Luc Picard", 5, 15, "heuristic", 0.75}}},
      {"non-ASCII lower-case letters in a line name",
       "Jos\xC3\xA9 M\xC3\xBCller",
       {{PersonName, "Jos\xC3\xA9 M\xC3\xBCller", 0, 13, "heuristic", 0.75}}},
      {"a particle ends at a word boundary",
       "Margaret Whitaker died on 19 January",
       {{PersonName, "Margaret Whitaker", 0, 17, "heuristic", 0.75}}},
      {"particles one after the other still join a name",
       "Ana de la Cruz, Director",
       {{PersonName, "Ana de la Cruz", 0, 14, "heuristic", 0.92}}},
      {"a Portuguese particle ends at a word boundary",
       "representada por Jo\xC3\xA3o Silva domiciliado em Lisboa",
       {{PersonName, "Jo\xC3\xA3o Silva", 17, 28, "heuristic", 0.92}}},
      {"particles do not count as name words", "Van Damme", {}},
      {"particles between line-name words",
       "Carlos dos Santos",
       {{PersonName, "Carlos dos Santos", 0, 17, "heuristic", 0.75}}},
      {"a non-name phrase", "Oak Street", {}},
      {"a non-name fragment", "Client Intake Form", {}},
      {"a candidate touching a regex finding is kept",
       "+15551234567John Smith",
       {{PhoneNumber, "+15551234567", 0, 12, "regex"}, {PersonName, "John Smith", 12, 22, "heuristic", 0.75}}},
      {"a candidate overlapping a regex finding is dropped", "DE89370400440532013000 Gmbh", {{IBAN, "DE89370400440532013000", 0, 22, "regex"}}},
      {"final order is by position, not layer",
       "John Smith paid USD 500",
       {{PersonName, "John Smith", 0, 10, "heuristic"}, {MonetaryAmount, "USD 500", 16, 23, "regex"}}},
      {"Portuguese representative",
       "neste ato representada por seu diretor Jo\xC3\xA3o da Silva Santos",
       {{PersonName, "Jo\xC3\xA3o da Silva Santos", 39, 60, "heuristic", 0.92}}},
      {"Portuguese street address",
       "com sede na Rua Augusta, 123, S\xC3\xA3o Paulo",
       {{Address, "Rua Augusta, 123, S\xC3\xA3o Paulo", 12, 40, "heuristic", 0.88}}},
      {"an address over a line break is refused", "Rua Augusta,\n123", {}},
      // Context windows cut at character boundaries.
      {"window start inside a character, keyword inside the window",
       e_acute + "by:x" + repeat(e_acute, 37) + "\nBank Smith",
       {{PersonName, "Bank Smith", 81, 91, "heuristic"}}},
      {"window start inside a character, keyword cut off",
       "by:" + repeat(e_acute, 40) + "\nBank Smith",
       {}},
      {"window end inside a character, keyword cut off",
       "Bank Smith\n" + repeat(e_acute, 40) + "by:",
       {}},
      {"window end inside a character, keyword inside",
       "Bank Smith\n" + repeat(e_acute, 34) + "xby:",
       {{PersonName, "Bank Smith", 0, 10, "heuristic"}}},
  };
}

TEST(DetectPage, FindingsOfTheRuleLayers) {
  for (const Case& c : cases()) {
    // A nonzero page number, so a finding left at 0 would fail.
    const std::vector<Detection> found = detect_page(c.text, 3, c.codes, nullptr, nullptr);
    testing_support::expect_findings(found, c.expected, c.label);
    for (const Detection& d : found) {
      EXPECT_EQ(d.page, 3u);
      // 36 is the length of a UUID in its hyphenated text form.
      EXPECT_EQ(d.id.size(), 36u);
      // The label is streamed so a failure names its row.
      EXPECT_EQ(d.replacement, default_replacement(d.category)) << c.label;
    }
  }
}

TEST(DetectPage, WithoutAModelTheCallbackIsNeverCalled) {
  int calls = 0;
  // Counts through a captured reference, so any call at all makes calls nonzero.
  const LlmProgressCallback progress = [&calls](std::size_t, std::string_view) { ++calls; };
  // One heuristic name and one regex phone, so two findings with the model pointer null.
  const auto found = detect_page("Pedro da Silva, Director; call +1 555-123-4567", 0, ALL_CODES, nullptr, &progress);
  EXPECT_EQ(found.size(), 2u);
  for (const Detection& d : found) EXPECT_NE(d.detection_layer, "llm");
  EXPECT_EQ(calls, 0);
}

TEST(DetectPage, RuleLayersListRegexFindingsFirst) {
  // Called directly, the rule layers list the regex amount before the heuristic name even though
  // the name comes first in the text; detect_page puts them in position order instead.
  const auto found = run_rule_layers("John Smith paid USD 500", 0, ALL_CODES);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].detection_layer, "regex");
  EXPECT_EQ(found[1].detection_layer, "heuristic");
}

TEST(DetectPage, IllFormedBytesAreNotSearchedAndOffsetsStay) {
  // The two stray bytes and a space make the name start at 3; the lone byte before " mail" also
  // counts, so the e-mail sits at 35 to 50.
  const std::string text = "\xFF\xFE Pedro da Silva, Director \xC3 mail ana@example.org";
  const auto found = detect_page(text, 0, ALL_CODES, nullptr, nullptr);
  testing_support::expect_findings(found,
                                   {{PersonName, "Pedro da Silva", 3, 17, "heuristic"},
                                    {Email, "ana@example.org", 35, 50, "regex"}},
                                   "ill-formed page");
}

// A large page goes through the layers' own ordering (no sort of the
// regex findings, a merge with the heuristic ones): the result is what a
// stable sort by start of the layers' lists gives, regex before heuristic.
TEST(DetectPage, LargePagesAreOrderedAsTheLayersListsSortedByStart) {
  // The pieces cover both layers, several regional numbers and a line break inside one piece.
  const char* pieces[] = {"John Smith paid USD 500 to ana@example.org. ", "Acme Holdings LLC, phone +1 555-123-4567. ",
                          "Dear Maria Silva,\nhost 10.1.2.3 ", "IBAN DE89370400440532013000 on 3/4/2021 ",
                          "Pedro da Silva, Director, CPF 123.456.789-09 ", "R$ 12.345,00 and EUR 1200,50 "};
  std::string text;
  // (i * 7) % 6 equals i % 6 because 7 leaves remainder 1, so the pieces cycle in order; the
  // counter after each one makes the copies differ.
  for (int i = 0; i < 600; ++i) text += pieces[(i * 7) % 6] + std::to_string(i) + " ";
  // Stable sort, so a regex and a heuristic finding with the same start keep regex first, as in
  // the layers' own lists.
  auto expected = run_rule_layers(text, 3, ALL_CODES);
  std::stable_sort(expected.begin(), expected.end(),
                   [](const Detection& a, const Detection& b) { return a.start_offset < b.start_offset; });
  const auto found = detect_page(text, 3, ALL_CODES, nullptr, nullptr);
  ASSERT_EQ(found.size(), expected.size());
  // Over 1000 findings shows the page really is large.
  ASSERT_GT(found.size(), 1000u);
  std::size_t heuristic = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    // Tags any failure in the loop with the index of the finding.
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i].start_offset, expected[i].start_offset);
    EXPECT_EQ(found[i].end_offset, expected[i].end_offset);
    EXPECT_EQ(found[i].original_text, expected[i].original_text);
    EXPECT_EQ(found[i].detection_layer, expected[i].detection_layer);
    EXPECT_EQ(found[i].category, expected[i].category);
    // Each finding's text must equal the page bytes at its offsets.
    EXPECT_EQ(found[i].original_text, text.substr(found[i].start_offset, found[i].end_offset - found[i].start_offset));
    // Neighbours may touch but not overlap.
    if (i > 0) EXPECT_LE(found[i - 1].end_offset, found[i].start_offset);
    heuristic += found[i].detection_layer == "heuristic";
  }
  // Over 100 heuristic findings show the merge really interleaves both layers.
  EXPECT_GT(heuristic, 100u);
}

}  // namespace
}  // namespace tarnel
