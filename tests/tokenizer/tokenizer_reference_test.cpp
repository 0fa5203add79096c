// Our encoder against the reference library, id for id, on tokenizer files
// made here: SentencePiece models trained on the corpus, and variants of
// them with other normalizers, pre-tokenizers and added tokens.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "reference_support.hpp"

namespace tarnel::testing {
namespace {

using nlohmann::json;

// A component for a failure message, without the bulky character map.
std::string describe(json j) {
  if (j.is_object() && j.contains("precompiled_charsmap")) j["precompiled_charsmap"] = "...";
  if (j.is_object() && j.contains("normalizers")) {
    for (auto& n : j["normalizers"]) n = json::parse(describe(n));
  }
  return j.dump();
}

class ReferenceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(scratch_dir());
    // The layout of the entity model's own file: [PAD] [CLS] [SEP] [UNK]
    // first, the NFKC-like character map of SentencePiece, <<ENT>> and
    // <<SEP>> added after the vocabulary.
    base_ = new std::string(train_tokenizer(
        *dir_, "nfkc",
        "--vocab_size=1200 --character_coverage=0.9995 --normalization_rule_name=nmt_nfkc "
        "--pad_id=0 --bos_id=1 --eos_id=2 --unk_id=3 --pad_piece=[PAD] --bos_piece=[CLS] "
        "--eos_piece=[SEP] --unk_piece=[UNK] --control_symbols=[MASK]",
        "--add '<<ENT>>' --add '<<SEP>>'"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete base_;
  }
  void SetUp() override {
    if (!reference_available()) GTEST_SKIP() << "the reference package is not installed (scripts/deps.d)";
    ASSERT_FALSE(base_->empty()) << "spm_train or the converter failed in " << *dir_;
  }

  // The base file with some of its top-level parts replaced.
  static std::string variant(const std::string& name, const json& changes) {
    json doc = json::parse(read_file(*base_));
    for (auto& [k, v] : changes.items()) doc[k] = v;
    std::string path = *dir_ + "/" + name + ".json";
    write_file(path, doc.dump());
    return path;
  }

  static inline std::string* dir_ = nullptr;
  static inline std::string* base_ = nullptr;
  const std::vector<std::string> special_ = {"<<ENT>>", "<<SEP>>", "[CLS]", "[SEP]", "[MASK]"};
};

TEST_F(ReferenceTest, SentencePieceCharsMapFileMatchesOnCorpus) {
  EXPECT_EQ(compare_with_reference(*base_, extended_corpus(special_)), "");
}

TEST_F(ReferenceTest, ByteFallbackAndFusedUnknownsMatch) {
  // Low coverage leaves rare characters out of the vocabulary: one model
  // falls back to <0xXX> bytes, the other fuses them into [UNK].
  for (const char* fallback : {"true", "false"}) {
    std::string path = train_tokenizer(*dir_, std::string("cov-") + fallback,
                                       "--vocab_size=900 --character_coverage=0.98 --unk_id=0 --bos_id=-1 "
                                       "--eos_id=-1 --normalization_rule_name=nmt_nfkc --byte_fallback=" +
                                           std::string(fallback));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(compare_with_reference(path, extended_corpus()), "") << "byte_fallback=" << fallback;
  }
}

TEST_F(ReferenceTest, CharsMapWithOverlappingRulesMatches) {
  // Rules whose keys are prefixes of one another, within one grapheme
  // ("e" and "e" + acute; halfwidth ka and ka + voiced mark), a deletion and
  // an expansion: the cases where per-grapheme lookup and origin tracking
  // (for the "first" prefix) can go wrong.
  write_file(*dir_ + "/rules.tsv",
             "65 301\t45\n65\t78\n41\t61 61\n200B\t\n2060\t20\n1100 1161\tAC00\nFF76 FF9E\t30AC\nFF76\t30AB\n"
             "66 69\t46\n");
  std::vector<std::string> texts = extended_corpus();
  for (const char* t : {"e\u0301", "Ae\u0301 e", "\u200bhello", "\u200b \u200bx", " \u200b", "\u2060a",
                        "\uff76\uff9e\uff76", "\u1100\u1161\u1100", "fi fie\u0301", "A\u0301\u0301\u0301",
                        "e\u0301\u0301\u0301\u0301\u0301"}) {
    texts.push_back(t);
  }
  for (const char* scheme : {"first", "always"}) {
    std::string path = train_tokenizer(*dir_, std::string("rules-") + scheme,
                                       "--vocab_size=700 --normalization_rule_tsv=" + *dir_ + "/rules.tsv",
                                       std::string("--prepend ") + scheme);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(compare_with_reference(path, texts), "") << scheme;
  }
}

TEST_F(ReferenceTest, MetaspaceVariantsMatch) {
  struct Case {
    const char* name;
    json pre;
  };
  json meta = {{"type", "Metaspace"}, {"replacement", "\u2581"}};
  std::vector<Case> cases;
  for (const char* scheme : {"always", "first", "never"}) {
    for (bool split : {true, false}) {
      json m = meta;
      m["prepend_scheme"] = scheme;
      m["split"] = split;
      cases.push_back({"alone", m});
      cases.push_back({"after-whitespace", {{"type", "Sequence"}, {"pretokenizers", {{{"type", "WhitespaceSplit"}}, m}}}});
    }
  }
  int n = 0;
  for (const Case& c : cases) {
    std::string path = variant("meta" + std::to_string(n++), {{"pre_tokenizer", c.pre}});
    EXPECT_EQ(compare_with_reference(path, extended_corpus(special_)), "") << c.name << " " << c.pre.dump();
  }
}

TEST_F(ReferenceTest, ReplaceStripAndSplitMatch) {
  json meta = {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "always"}, {"split", true}};
  json charsmap = json::parse(read_file(*base_))["normalizer"]["normalizers"][1];
  std::vector<json> normalizers = {
      {{"type", "Sequence"},
       {"normalizers",
        {{{"type", "Replace"}, {"pattern", {{"String", "."}}}, {"content", " . "}},
         {{"type", "Replace"}, {"pattern", {{"Regex", "[0-9]+"}}}, {"content", "#"}},
         {{"type", "Strip"}, {"strip_left", false}, {"strip_right", true}}}}},
      {{"type", "Sequence"},
       {"normalizers",
        {{{"type", "Strip"}, {"strip_left", true}, {"strip_right", false}},
         charsmap,
         {{"type", "Replace"}, {"pattern", {{"Regex", "\\s+"}}}, {"content", " "}},
         {{"type", "Replace"}, {"pattern", {{"Regex", "(?<=a)|x*"}}}, {"content", "_"}}}}},
      {{"type", "Replace"}, {"pattern", {{"String", "ss"}}}, {"content", "ß"}},
      nullptr,
  };
  std::vector<json> splits;
  for (const char* behavior : {"Removed", "Isolated", "MergedWithPrevious", "MergedWithNext", "Contiguous"}) {
    for (bool invert : {false, true}) {
      splits.push_back({{"type", "Split"}, {"pattern", {{"Regex", "\\p{P}+|\\d"}}}, {"behavior", behavior},
                        {"invert", invert}});
    }
  }
  splits.push_back({{"type", "Split"}, {"pattern", {{"String", ", "}}}, {"behavior", "Isolated"}, {"invert", false}});
  splits.push_back({{"type", "Split"}, {"pattern", {{"Regex", "\\b|(?=o)"}}}, {"behavior", "Removed"}, {"invert", false}});
  int n = 0;
  for (const json& norm : normalizers) {
    for (const json& split : splits) {
      json pre = {{"type", "Sequence"}, {"pretokenizers", {split, meta}}};
      std::string path = variant("split" + std::to_string(n++), {{"normalizer", norm}, {"pre_tokenizer", pre}});
      EXPECT_EQ(compare_with_reference(path, extended_corpus()), "") << describe(norm) << "\n" << split.dump();
    }
  }
}

TEST_F(ReferenceTest, AddedTokenOptionsMatch) {
  json doc = json::parse(read_file(*base_));
  json added = doc["added_tokens"];
  // Flags on the model's own tokens, and tokens of our own, some of them
  // existing vocabulary entries, one of them a prefix of another.
  auto token = [](const std::string& content, bool single, bool l, bool r, bool normalized, bool special) {
    return json{{"id", 0},          {"content", content}, {"single_word", single}, {"lstrip", l},
                {"rstrip", r},      {"normalized", normalized}, {"special", special}};
  };
  for (json& t : added) {
    if (t["content"] == "<<ENT>>") t["lstrip"] = true;
    if (t["content"] == "<<SEP>>") t["rstrip"] = true;
  }
  added.push_back(token("ção", false, false, false, true, false));
  added.push_back(token("ÉMILE", true, false, false, true, false));
  added.push_back(token("ＴＥＬ", false, false, false, true, true));
  added.push_back(token("ＴＥＬ：", false, true, true, false, false));
  added.push_back(token("the", true, true, true, false, false));
  added.push_back(token("Straße", false, false, false, false, true));
  for (size_t i = 0; i < added.size(); ++i) added[i]["id"] = 1200 + i;
  std::string path = variant("added", {{"added_tokens", added}});
  std::vector<std::string> extra = special_;
  extra.insert(extra.end(), {"ção", "ÉMILE", "ＴＥＬ：", "TEL:", "the", "Straße", "_the_", "the\u0301", "1the2", "\u00b2the", "the\u203f", "\u200dthe", "\u2167the"});
  EXPECT_EQ(compare_with_reference(path, extended_corpus(extra)), "");
}

}  // namespace
}  // namespace tarnel::testing
