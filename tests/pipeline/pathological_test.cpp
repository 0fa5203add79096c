// Inputs on which a backtracking engine would give up or take very long;
// the findings must be those that a linear-time engine gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "finding_matchers.hpp"
#include "pipeline/detect.hpp"

namespace tarnel {
namespace {

using enum PiiCategory;
using testing_support::Expected;

// All five codes, so every pattern list is loaded together with the heuristics.
const std::vector<std::string> ALL_CODES = {"global", "us", "eu", "br", "de"};

// Cycles through the eight words with the separator only between them; the words total 42 letters
// per cycle of eight.
std::string words(std::size_t count, std::string_view separator) {
  static constexpr std::string_view WORDS[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf", "Hotel"};
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += separator;
    out += WORDS[i % 8];
  }
  return out;
}

TEST(PathologicalPages, LongCapitalisedRunsStillGiveTheirFindings) {
  struct Case {
    std::string label;
    std::string text;
    std::vector<Expected> expected;
  };
  // 3,000 words are 375 cycles, 15,750 letters plus 2,999 double blanks, 21,748 bytes in all.
  const std::string double_run = words(3000, "  ");
  const std::string line_2000 = words(2000, " ");
  std::string rua = "Rua Augusta";
  // 11 bytes plus 5,000 times ", abc" gives 25,011 bytes with no house number, so no address is
  // expected unless ", 12" follows.
  for (int i = 0; i < 5000; ++i) rua += ", abc";
  // Offsets are bytes: "Maria Silva" starts at line_2000.size() + 6 because ", and\n" is six
  // bytes, and after "of " the company starts at 3.
  const Case cases[] = {
      {"double blanks, then a suffix", double_run + "  LLC", {{CompanyName, double_run + "  LLC", 0, double_run.size() + 5, "heuristic", 0.9}}},
      {"double blanks, no suffix: a line name",
       double_run + "\nok",
       {{PersonName, double_run, 0, double_run.size(), "heuristic", 0.75}}},
      {"2,000 words before a role",
       line_2000 + ", Director",
       {{PersonName, line_2000, 0, line_2000.size(), "heuristic", 0.92}}},
      {"2,000 words before a comma only, then a name on the next line",
       line_2000 + ", and\nMaria Silva, Manager",
       {{PersonName, line_2000, 0, line_2000.size(), "heuristic", 0.75},
        {PersonName, "Maria Silva", line_2000.size() + 6, line_2000.size() + 17, "heuristic", 0.92}}},
      {"2,000 words before a percentage",
       line_2000 + " LLC - 40%",
       {{CompanyName, line_2000 + " LLC", 0, line_2000.size() + 4, "heuristic", 0.9}}},
      {"a street name with thousands of parts and no number", rua, {}},
      {"a street name with thousands of parts and a number",
       rua + ", 12",
       {{Address, rua + ", 12", 0, rua.size() + 4, "heuristic", 0.88}}},
      {"of, then a long run and a suffix",
       "of " + double_run + " Ltda",
       {{CompanyName, double_run + " Ltda", 3, 3 + double_run.size() + 5, "heuristic", 0.9}}},
  };
  // Each case runs a whole page at offset 0 with both optional arguments null.
  for (const Case& c : cases) {
    testing_support::expect_findings(detect_page(c.text, 0, ALL_CODES, nullptr, nullptr), c.expected, c.label);
  }
}

}  // namespace
}  // namespace tarnel
