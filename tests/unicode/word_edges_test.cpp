#include <gtest/gtest.h>

#include <string>

#include "platform/unicode/word_edges.hpp"

namespace tarnel {
namespace {

struct EdgeCase {
  const char* text;
  const char* match;
  bool whole;
};

TEST(WordEdges, MatchesOnlyWholeWordsInSpacedScripts) {
  const EdgeCase cases[] = {
      {"Dear John Smith, hello", "John Smith", true},
      {"John Smithson", "John Smith", false},
      {"The AMENDMENT passed", "AM", false},
      {"at 9 AM.", "AM", true},
      {"ref 12345678", "2345", false},
      {"(555) 987-6543", "(555) 987-6543", true},  // edges are punctuation
      {"x(555)y", "(555)", true},                   // punctuation edges never bar
      {"\xCE\x91\xCE\xBB\xCE\xAD\xCE\xBE\xCE\xB1\xCE\xBD\xCE\xB4\xCF\x81\xCE\xBF\xCF\x82", "\xCE\x91\xCE\xBB\xCE\xAD\xCE\xBE", false},  // Greek
      {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", false},  // Cyrillic
      {"\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E\xE5\x85\x88\xE7\x94\x9F", "\xE5\xB0\x8F\xE6\x98\x8E", true},  // Han
      {"\xE0\xB8\xAA\xE0\xB8\xA1\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA2", "\xE0\xB8\xA1\xE0\xB8\x8A", true},  // Thai
      {"Jose\xCC\x81 Silva", "Jose", false},  // a combining mark after the end continues the word
      {"Joa\xCC\x83o", "\xCC\x83o", false},   // nor may a match begin on a mark inside a word
      {"\xE7\x8E\x8B" "Anna", "Anna", true},  // Han before a Latin word is no letter of its script
  };
  for (const EdgeCase& c : cases) {
    const std::string text = c.text;
    const std::size_t at = text.find(c.match);
    ASSERT_NE(at, std::string::npos) << c.text;
    EXPECT_EQ(at_word_edges(text, at, at + std::string(c.match).size()), c.whole) << c.text << " / " << c.match;
  }
}

TEST(WordEdges, NormalFormsComposeAndDecompose) {
  const std::string composed = "Jos\xC3\xA9 Concei\xC3\xA7\xC3\xA3o";
  const std::string decomposed = "Jose\xCC\x81 Conceic\xCC\xA7\x61\xCC\x83o";
  EXPECT_EQ(nfc(decomposed), composed);
  EXPECT_EQ(nfd(composed), decomposed);
  EXPECT_EQ(nfc("plain ascii"), "plain ascii");
}

}  // namespace
}  // namespace tarnel
