// The pattern automaton against a plain search: after every byte of a text,
// the patterns it names are exactly those that end there, longest first,
// whether the states are all in full rows or most keep only their own moves.
#include "document/pattern_automaton.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tarnel {
namespace {

TEST(PatternAutomaton, NamesEveryPatternThatEndsAfterEachByte) {
  std::mt19937 rng(77);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::string alphabet[] = {"a", "b", "c", "\xC3\xA9", "\xFF", std::string(1, '\0'), "ab", "\xE4\xB8\xAD"};
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> patterns;
    // Once, every byte value: 256 byte classes besides the one of no pattern.
    if (round == 0) {
      for (int b = 0; b < 256; ++b) patterns.push_back(std::string(1, static_cast<char>(b)) + "a");
    }
    for (std::size_t n = 1 + pick(40); n > 0; --n) {
      std::string p;
      for (std::size_t k = pick(8); k > 0; --k) p += alphabet[pick(std::size(alphabet))];
      // Given once each, as the caller merges equal texts; the empty text
      // is no pattern.
      if (std::find(patterns.begin(), patterns.end(), p) == patterns.end()) patterns.push_back(p);
    }
    // Full rows for every state, for a few, and for the root alone.
    for (std::size_t dense : {PatternAutomaton::kDenseBytes, std::size_t{4096}, std::size_t{0}}) {
      PatternAutomaton automaton(patterns, dense);
      std::size_t longest = 0;
      for (const std::string& p : patterns) longest = std::max(longest, p.size());
      ASSERT_EQ(automaton.longest_pattern(), longest);
      std::string text;
      for (std::size_t n = pick(300); n > 0; --n) text += alphabet[pick(std::size(alphabet))];
      std::uint32_t state = automaton.start();
      for (std::size_t i = 0; i < text.size(); ++i) {
        state = automaton.next(state, static_cast<unsigned char>(text[i]));
        std::vector<std::uint32_t> named, expected;
        if (automaton.matches(state)) automaton.each_match(state, [&](std::uint32_t p) { named.push_back(p); });
        for (std::uint32_t p = 0; p < patterns.size(); ++p) {
          const std::string& s = patterns[p];
          if (!s.empty() && s.size() <= i + 1 && text.compare(i + 1 - s.size(), s.size(), s) == 0) expected.push_back(p);
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return patterns[a].size() > patterns[b].size(); });
        ASSERT_EQ(named, expected) << "round " << round << ", dense " << dense << ", byte " << i;
      }
    }
  }
}

}  // namespace
}  // namespace tarnel
