// The tokenizer on small hand-made files: expected ids worked out by hand,
// the errors of loading and encoding, lookups, limits and concurrent use.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "platform/tokenizer/tokenizer.hpp"
#include "reference_support.hpp"

namespace tarnel {
namespace {

using nlohmann::json;
using Ids = std::vector<uint32_t>;

// A tiny Unigram file: ids 0..9 in this order.
json tiny_file() {
  // The position in the array is the id; each entry is [piece, score], and Viterbi adds the scores
  // along a path.
  json vocab = json::array();
  for (auto& [piece, score] : std::vector<std::pair<std::string, double>>{
           {"<unk>", 0.0}, {"\u2581", -2.0}, {"a", -1.0}, {"b", -1.0}, {"ab", -2.0},
           {"\u2581ab", -2.5}, {"[CLS]", 0.0}, {"<0x78>", -1.0}, {"c", -9.0}, {"\u2581c", -1.0}}) {
    vocab.push_back(json::array({piece, score}));
  }
  // The post_processor would put [CLS] first, yet none of the expected ids below begins with 6, so
  // encode leaves it out.
  return {{"version", "1.0"},
          {"added_tokens", json::array()},
          {"normalizer", nullptr},
          {"pre_tokenizer",
           {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "always"}, {"split", true}}},
          {"post_processor",
           {{"type", "TemplateProcessing"},
            {"single", {{{"SpecialToken", {{"id", "[CLS]"}, {"type_id", 0}}}}, {{"Sequence", {{"id", "A"}, {"type_id", 0}}}}}}}},
          {"model",
           {{"type", "Unigram"},
            {"unk_id", 0},
            {"byte_fallback", false},
            {"vocab", vocab}}}};
}

// A failed load is recorded as a non-fatal test failure carrying the loader's message.
Tokenizer load(const json& j) {
  auto t = tokenizer_from_json(j.dump());
  EXPECT_TRUE(t.ok()) << t.error();
  return std::move(t).value();
}

// On failure the empty ids make the comparison that follows fail as well, next to the recorded
// error.
Ids encode(const Tokenizer& t, std::string_view text) {
  auto r = t.encode(text);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : Ids{};
}

TEST(TokenizerTest, ViterbiPicksBestPathAndFusesUnknowns) {
  Tokenizer t = load(tiny_file());
  struct Case {
    const char* text;
    Ids ids;
  };
  // Metaspace with "always" turns "c" into "▁c": 9 at -1 beats "▁" + "c" at -2 - 9 = -11; in
  // "axyb" there is no "▁a", so "▁" and "a" come first and "xy" fuses into one 0.
  const Case cases[] = {
      {"ab ab", {5, 5}},      // "▁ab" (-2.5) beats "▁" + "ab" (-4)
      {"", {}},
      {"ba", {1, 3, 2}},      // no "▁b": "▁" then "b", "a"
      {"abab", {5, 4}},       // tie of "ab" against "a" + "b" (-2 each): the first path found stays
      {"xyz", {1, 0}},        // three unknown characters, one unknown token
      {"axyb", {1, 2, 0, 3}},
      {"c", {9}},
      {"[CLS]", {1, 6}},  // a vocabulary entry like any other; no post-processing adds anything
  };
  for (const Case& c : cases) EXPECT_EQ(encode(t, c.text), c.ids) << c.text;
}

// A run becomes byte tokens only when each of its bytes has a <0xXX> piece; this vocabulary holds
// <0x78> alone.
TEST(TokenizerTest, ByteFallbackNeedsEveryByte) {
  json f = tiny_file();
  f["model"]["byte_fallback"] = true;
  Tokenizer t = load(f);
  EXPECT_EQ(encode(t, "x"), (Ids{1, 7}));     // "x" is byte 0x78
  EXPECT_EQ(encode(t, "xx"), (Ids{1, 7, 7}));  // a fused run, byte by byte
  EXPECT_EQ(encode(t, "xy"), (Ids{1, 0}));     // no <0x79>: the whole run is unknown
}

// A fully known text still encodes; a single unknown character makes the whole encode fail.
TEST(TokenizerTest, UnknownWithoutUnkIdFailsTheEncode) {
  json f = tiny_file();
  f["model"]["unk_id"] = nullptr;
  Tokenizer t = load(f);
  EXPECT_EQ(encode(t, "ab"), (Ids{5}));
  EXPECT_FALSE(t.encode("abz").ok());
}

TEST(TokenizerTest, AddedTokensAndLookups) {
  json f = tiny_file();
  f["added_tokens"] = {
      {{"id", 6}, {"content", "[CLS]"}, {"special", true}, {"normalized", false}},
      {{"id", 10}, {"content", "<<ENT>>"}, {"special", false}, {"normalized", true}},
      {{"id", 11}, {"content", "<<SEP>>"}, {"special", true}, {"normalized", false}, {"lstrip", true}, {"rstrip", true}},
  };
  Tokenizer t = load(f);
  // Lookups cover added tokens and vocabulary pieces alike; an unknown or empty string gives
  // nullopt.
  EXPECT_EQ(t.token_to_id("[CLS]"), 6u);
  EXPECT_EQ(t.token_to_id("<<ENT>>"), 10u);
  EXPECT_EQ(t.token_to_id("<<SEP>>"), 11u);
  EXPECT_EQ(t.token_to_id("\u2581ab"), 5u);
  EXPECT_EQ(t.token_to_id("[SEP]"), std::nullopt);
  EXPECT_EQ(t.token_to_id(""), std::nullopt);

  // [CLS] is matched before pre-tokenization, so no "▁" precedes it, and the following "ab"
  // becomes "▁ab" (5).
  EXPECT_EQ(encode(t, "[CLS]ab"), (Ids{6, 5}));
  EXPECT_EQ(encode(t, "ab<<ENT>>ab"), (Ids{5, 10, 5}));
  // Stripping swallows the spaces, so no "▁" comes before or after.
  EXPECT_EQ(encode(t, "ab  <<SEP>>  ab"), (Ids{5, 11, 5}));
  // Without stripping, the space before <<ENT>> ends its segment as a lone "▁" (1), while the one
  // after becomes the "▁" of "▁ab" (5).
  EXPECT_EQ(encode(t, "ab <<ENT>> ab"), (Ids{5, 1, 10, 5}));
}

TEST(TokenizerTest, AddedTokenIdsFollowTheVocabulary) {
  // Ids of added tokens that are not vocabulary entries are given in order
  // after the vocabulary, whatever the file says.
  json f = tiny_file();
  // The vocabulary holds ids 0..9, so these two get 10 and 11, not the ids in the file.
  f["added_tokens"] = {{{"id", 128001}, {"content", "<<ENT>>"}}, {{"id", 128002}, {"content", "<<SEP>>"}}};
  Tokenizer t = load(f);
  EXPECT_EQ(t.token_to_id("<<ENT>>"), 10u);
  EXPECT_EQ(t.token_to_id("<<SEP>>"), 11u);
}

// Each case must be refused with an error containing its phrase; ASSERT stops at the first file
// that loads.
TEST(TokenizerTest, RefusesWhatItCannotReadNamingIt) {
  auto with = [](const char* key, json value) {
    json f = tiny_file();
    f[key] = std::move(value);
    return f.dump();
  };
  json bad_model = tiny_file();
  bad_model["model"]["type"] = "BPE";
  json big_unk = tiny_file();
  // 10 is one past the last id of the ten-entry vocabulary.
  big_unk["model"]["unk_id"] = 10;
  json empty_vocab = tiny_file();
  empty_vocab["model"]["vocab"] = json::array();
  struct Case {
    std::string file;
    const char* message;
  };
  const Case cases[] = {
      {bad_model.dump(), "unsupported model 'BPE'"},
      {with("normalizer", {{"type", "NFKC"}}), "unsupported normalizer 'NFKC'"},
      {with("normalizer", {{"type", "Sequence"}, {"normalizers", {{{"type", "Strip"}}, {{"type", "Lowercase"}}}}}),
       "unsupported normalizer 'Lowercase'"},
      {with("pre_tokenizer", {{"type", "ByteLevel"}}), "unsupported pre-tokenizer 'ByteLevel'"},
      {with("pre_tokenizer", {{"type", "Split"}, {"pattern", {{"Regex", "a"}}}, {"behavior", "Sideways"}}),
       "unsupported split behavior 'Sideways'"},
      {with("pre_tokenizer", {{"type", "Split"}, {"pattern", {{"Regex", "(a"}}}, {"behavior", "Removed"}}),
       "invalid regex '(a'"},
      {with("pre_tokenizer", {{"type", "Metaspace"}, {"replacement", "ab"}}), "one character"},
      {with("pre_tokenizer", {{"type", "Metaspace"}, {"replacement", "_"}, {"prepend_scheme", "sometimes"}}),
       "prepend_scheme 'sometimes'"},
      {with("normalizer", {{"type", "Precompiled"}, {"precompiled_charsmap", "!!!"}}), "not valid base64"},
      {with("normalizer", {{"type", "Precompiled"}, {"precompiled_charsmap", "/////w=="}}), "larger than the map"},
      {with("model", nullptr), "no model"},
      {big_unk.dump(), "unk_id is outside the vocabulary"},
      {empty_vocab.dump(), "vocabulary is empty"},
      {"{\"model\": ", "not valid JSON"},
      {"[1, 2]", "not a JSON object"},
      {"{\"model\": \"\xff\"}", "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    auto t = tokenizer_from_json(c.file);
    ASSERT_FALSE(t.ok()) << c.message;
    EXPECT_NE(t.error().find(c.message), std::string::npos) << t.error();
  }
}

TEST(TokenizerTest, InvalidUtf8TextIsAnError) {
  Tokenizer t = load(tiny_file());
  for (std::string bad : {"a\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
    // The text is printed as a JSON array of byte values, since the raw bytes do not print.
    EXPECT_FALSE(t.encode(bad).ok()) << json(std::vector<uint8_t>(bad.begin(), bad.end())).dump();
  }
}

TEST(TokenizerTest, RunawayRegexFailsInsteadOfHanging) {
  // Nested quantifiers over a run that cannot end the match: exponential
  // backtracking without the retry limit.
  json f = tiny_file();
  f["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(\\w+\\s?)+$"}}}, {"behavior", "Isolated"}};
  Tokenizer t = load(f);
  // The "!" keeps $ from matching after sixty word characters, and the error must name the retry
  // limit.
  auto r = t.encode(std::string(60, 'a') + "!");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("retry-limit"), std::string::npos) << r.error();
  // A later encode on the same tokenizer still works, so the failed match leaves no lasting state
  // behind.
  EXPECT_TRUE(t.encode("ab ab").ok());
}

// Expected ids come from a single-threaded pass; then 8 threads each encode all 200 texts 20 times
// through one shared Tokenizer.
TEST(TokenizerTest, ConcurrentEncodesAgree) {
  json f = tiny_file();
  f["normalizer"] = {{"type", "Sequence"},
                     {"normalizers",
                      {{{"type", "Strip"}, {"strip_left", true}, {"strip_right", true}},
                       {{"type", "Replace"}, {"pattern", {{"Regex", "\\s{2,}"}}}, {"content", " "}}}}};
  f["pre_tokenizer"] = {{"type", "Sequence"},
                        {"pretokenizers",
                         {{{"type", "Split"}, {"pattern", {{"Regex", "\\p{P}"}}}, {"behavior", "Isolated"}},
                          {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "first"}}}}};
  Tokenizer t = load(f);
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) {
    // Texts vary in leading spaces (i % 7), trailing x's (i % 5) and the number, exercising Strip
    // and the Replace of runs of two or more spaces.
    texts.push_back(std::string(i % 7, ' ') + "ab, ba" + std::string(i % 5, 'x') + "  c." + std::to_string(i) +
                    "  é ab");
  }
  std::vector<Ids> expected;
  for (const auto& s : texts) expected.push_back(encode(t, s));
  // One counter per thread, so the threads never write the same element.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k) {
    // k is captured by value so each thread keeps its own index; everything else is shared by
    // reference.
    threads.emplace_back([&, k] {
      for (int round = 0; round < 20; ++round) {
        for (size_t i = 0; i < texts.size(); ++i) {
          auto r = t.encode(texts[i]);
          if (!r || *r != expected[i]) ++mismatches[k];
        }
      }
    });
  }
  // All threads are joined before the counters are read.
  for (auto& th : threads) th.join();
  for (int k = 0; k < 8; ++k) EXPECT_EQ(mismatches[k], 0) << "thread " << k;
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

TEST(TokenizerTest, ConcurrentEncodesWithCharsMapAgree) {
  // Non-ASCII text through the SentencePiece map: every thread segments
  // graphemes with its own clone of the shared break iterator.
  std::string dir = testing::scratch_dir();
  // Needs spm_train and the Python converter; an empty path means one of them failed.
  std::string path = testing::train_tokenizer(dir, "mt", "--vocab_size=800 --normalization_rule_name=nmt_nfkc");
  ASSERT_FALSE(path.empty()) << "spm_train or the converter failed";
  auto tok = tokenizer_from_json(testing::read_file(path));
  ASSERT_TRUE(tok.ok()) << tok.error();
  std::vector<std::string> texts = testing::extended_corpus();
  std::vector<Ids> expected;
  for (const auto& s : texts) expected.push_back(encode(*tok, s));
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k) {
    threads.emplace_back([&, k] {
      // Five rounds, fewer than above, since the extended corpus is much larger than 200 texts.
      for (int round = 0; round < 5; ++round) {
        for (size_t i = 0; i < texts.size(); ++i) {
          auto r = tok->encode(texts[i]);
          if (!r || *r != expected[i]) ++mismatches[k];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int k = 0; k < 8; ++k) EXPECT_EQ(mismatches[k], 0) << "thread " << k;
}

}  // namespace
}  // namespace tarnel
