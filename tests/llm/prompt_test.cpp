/*
 * Tests the GLiNER prompt builder, the word splitter and the chunking of word lists. FakeTokenizer
 * stands in for the tokenizer with a table of special-token ids and per-text token lists. It gives
 * every other text a single id of 100 plus its byte length, so expected input_ids follow from the
 * label texts. The split tests pin the exact set of separator code points, and the chunk test pins
 * 150-word windows that overlap by 20.
 */
#include "llm/gliner_prompt.hpp"

#include <gtest/gtest.h>

#include <map>

#include "llm/llm_scanner.hpp"
#include "platform/unicode/utf8.hpp"

namespace tarnel {
namespace {

// A tokenizer over a fixed table: a text's ids, or an error for "!bad".
struct FakeTokenizer {
  // Special tokens looked up by name; tests erase entries to make lookups fail.
  std::map<std::string, std::uint32_t, std::less<>> vocab{
      {"<<ENT>>", 50}, {"<<SEP>>", 51}, {"[CLS]", 60}, {"[SEP]", 61}};
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> words;

  std::optional<std::uint32_t> token_to_id(std::string_view t) const {
    auto it = vocab.find(t);
    if (it == vocab.end()) return std::nullopt;
    return it->second;
  }
  Result<std::vector<std::uint32_t>> encode(std::string_view text) const {
    if (text == "!bad") return fail("cannot encode");
    auto it = words.find(text);
    if (it != words.end()) return it->second;
    // For example, "a" encodes to {101}.
    return std::vector<std::uint32_t>{static_cast<std::uint32_t>(100 + text.size())};  // one token per text
  }
};

// Offsets are zero because prompt building reads only the text.
std::vector<WordSpan> words_of(std::initializer_list<const char*> texts) {
  std::vector<WordSpan> w;
  for (const char* t : texts) w.push_back({t, 0, 0});
  return w;
}

TEST(GlinerPrompt, LayoutOfIdsMasksAndSpans) {
  FakeTokenizer tok;
  tok.words["Anna"] = {7, 8};
  tok.words["\xE2\x80\x8B"] = {};  // a word with no tokens still takes a number
  auto p = build_gliner_prompt(tok, words_of({"Anna", "\xE2\x80\x8B", "x"}));
  ASSERT_TRUE(p.ok()) << p.error();
  // Expected layout: [CLS], then <<ENT>> and the label's token for each label, then <<SEP>>, the
  // word tokens and [SEP].
  std::vector<std::int64_t> ids{60};
  for (const GlinerLabel& l : GLINER_LABELS) {
    ids.push_back(50);
    ids.push_back(100 + static_cast<std::int64_t>(l.text.size()));
  }
  ids.push_back(51);
  const std::size_t prefix = ids.size();
  ids.insert(ids.end(), {7, 8, 101, 61});
  EXPECT_EQ(p->input_ids, ids);
  // Only a word's first token carries its 1-based number. The prefix, the other tokens of a word,
  // and the final [SEP] carry 0.
  std::vector<std::int64_t> wm(prefix, 0);
  wm.insert(wm.end(), {1, 0, 3, 0});  // word 2 marks no token
  EXPECT_EQ(p->words_mask, wm);
  EXPECT_EQ(p->attention_mask, std::vector<std::int64_t>(ids.size(), 1));
  // One (start, end) pair and one mask bit per word and width: 3 words by 12 widths.
  ASSERT_EQ(p->span_idx.size(), 3u * 12 * 2);
  ASSERT_EQ(p->span_mask.size(), 3u * 12);
  EXPECT_EQ(p->span_idx[2 * (1 * 12 + 5)], 1);      // (i=1, k=5) -> (1, 6)
  EXPECT_EQ(p->span_idx[2 * (1 * 12 + 5) + 1], 6);
  // Width k from word 1 is valid while 1 + k < 3.
  EXPECT_EQ(p->span_mask[1 * 12 + 1], 1);  // (1, 2)
  EXPECT_EQ(p->span_mask[1 * 12 + 2], 0);  // (1, 3) past the end
  EXPECT_EQ(p->word_count, 3u);
}

TEST(GlinerPrompt, SpecialTokensAndEncodingFailures) {
  FakeTokenizer no_cls;
  no_cls.vocab.erase("[CLS]");
  no_cls.vocab.erase("[SEP]");
  auto p = build_gliner_prompt(no_cls, words_of({"a"}));
  ASSERT_TRUE(p.ok());
  // Without [CLS] and [SEP] in the vocabulary, ids 1 and 2 are used at the ends.
  EXPECT_EQ(p->input_ids.front(), 1);
  EXPECT_EQ(p->input_ids.back(), 2);

  struct Case {
    const char* erase;
    std::vector<WordSpan> words;
    std::string message;
  };
  const Case cases[] = {
      {"<<ENT>>", words_of({"a"}), "special token <<ENT>> not in tokenizer vocab"},
      {"<<SEP>>", words_of({"a"}), "special token <<SEP>> not in tokenizer vocab"},
      {nullptr, words_of({"a", "!bad"}), "tokenize word failed: cannot encode"},
  };
  for (const Case& c : cases) {
    FakeTokenizer tok;
    if (c.erase) tok.vocab.erase(c.erase);
    auto r = build_gliner_prompt(tok, c.words);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
  struct FailingLabels : FakeTokenizer {
    // Fails only on the label text "email", so the error must come from label encoding.
    Result<std::vector<std::uint32_t>> encode(std::string_view t) const {
      if (t == "email") return fail("label broke");
      return FakeTokenizer::encode(t);
    }
  } failing;
  auto r = build_gliner_prompt(failing, words_of({"a"}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "tokenize label failed: label broke");
}

TEST(GlinerPrompt, AnOversizedPromptIsRefused) {
  FakeTokenizer tok;
  // 9000 tokens exceed the 8192 limit. 8100 word tokens plus [CLS], ten one-token label pairs,
  // <<SEP>> and [SEP] make 8123 and still fit.
  tok.words["blob"] = std::vector<std::uint32_t>(9000, 5);
  tok.words["fits"] = std::vector<std::uint32_t>(8100, 5);
  auto big = build_gliner_prompt(tok, words_of({"a", "blob", "b"}));
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().find("prompt of more than 8192 tokens"), std::string::npos) << big.error();
  auto ok = build_gliner_prompt(tok, words_of({"fits"}));
  EXPECT_TRUE(ok.ok());
}

TEST(GlinerWords, SplitAtEveryWhiteSpaceCharacter) {
  // "a\u00A0b\u2009c\u3000d e\tf\n" plus a word that runs to the end.
  const std::string text = "a\xC2\xA0" "b\xE2\x80\x89" "c\xE3\x80\x80" "d e\tf\n\xE2\x80\x8Bg\xC3\xA9";
  const auto words = split_words(text);
  const std::vector<std::string> want{"a", "b", "c", "d", "e", "f", "\xE2\x80\x8Bg\xC3\xA9"};
  ASSERT_EQ(words.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(words[i].text, want[i]);
    EXPECT_EQ(text.substr(words[i].start, words[i].end - words[i].start), want[i]);
  }
  EXPECT_EQ(words.back().end, text.size());
  // Only separators, including U+0085 encoded as C2 85, give no words.
  EXPECT_TRUE(split_words(" \t\r\n\xC2\x85 ").empty());
}

std::string utf8_of(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

TEST(GlinerWords, SeparatorsAreExactlyTheWhiteSpaceCodePoints) {
  // These 25 code points are the ones with the Unicode White_Space property.
  const char32_t separators[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Look-alikes that other definitions of a space include or once did.
  const char32_t joiners[] = {0x1C, 0x1D, 0x1E, 0x1F, 0x180E, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF, 0x00AD};
  for (char32_t cp : separators) {
    const std::string text = "ab" + utf8_of(cp) + "cd";
    const auto words = split_words(text);
    ASSERT_EQ(words.size(), 2u) << std::hex << static_cast<unsigned>(cp);
    // Offsets are in bytes, so the second word starts 2 bytes before the end whatever the
    // separator's UTF-8 length.
    EXPECT_EQ(words[0].end, 2u);
    EXPECT_EQ(words[1].start, text.size() - 2);
  }
  for (char32_t cp : joiners) {
    const std::string text = "ab" + utf8_of(cp) + "cd";
    const auto words = split_words(text);
    // Each look-alike stays inside a single word.
    ASSERT_EQ(words.size(), 1u) << std::hex << static_cast<unsigned>(cp);
    EXPECT_EQ(words[0].text, text);
  }
}

TEST(GlinerWords, ChunksOverlapByTwentyWords) {
  using R = std::vector<std::pair<std::size_t, std::size_t>>;
  // Windows hold 150 words and start every 130. 151 words give 0..150 and 130..151, and 281 need a
  // third window starting at 260. No words give no chunks.
  const std::pair<std::size_t, R> cases[] = {
      {0, {}},
      {1, {{0, 1}}},
      {150, {{0, 150}}},
      {151, {{0, 150}, {130, 151}}},
      {280, {{0, 150}, {130, 280}}},
      {281, {{0, 150}, {130, 280}, {260, 281}}},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(chunk_ranges(n), want) << n;
}

}  // namespace
}  // namespace tarnel
