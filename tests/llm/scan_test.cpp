#include "llm/llm_scanner.hpp"

#include <gtest/gtest.h>

#include "llm/model_manager.hpp"
#include "pipeline/detect.hpp"
#include "scan_fixture.hpp"

namespace tarnel {
namespace {

using testing::LogitEntry;
using testing::TempDir;

constexpr int PERSON = 0, COMPANY = 5;

// A model from a stand-in graph and the fixture tokenizer.
Result<GlinerModel> make_model(const std::filesystem::path& dir, const std::string& layout,
                               const std::vector<LogitEntry>& logits, bool markers = true) {
  const auto path = dir / (layout + ".onnx");
  if (!testing::make_span_model(path, layout, testing::fixture_vocab_size(), logits)) return fail("generator failed");
  auto env = onnx_create_env();
  if (!env.ok()) return env.take_error();
  auto opts = OnnxSessionOptions::create(*env);
  if (!opts.ok()) return opts.take_error();
  if (Status st = opts->set_graph_optimization_level(OnnxOptLevel::Layout); !st.ok()) return st.take_error();
  auto session = OnnxSession::create(*opts, path);
  if (!session.ok()) return session.take_error();
  auto tok = tokenizer_from_json(testing::fixture_tokenizer_json(markers));
  if (!tok.ok()) return tok.take_error();
  return GlinerModel{std::move(*session), std::move(*tok), "CPU"};
}

// "Anna Berg" scores as a person (width 2), "Acme Corp" as a company.
std::vector<LogitEntry> names_and_companies() {
  return {{testing::fixture_word_id("Anna"), 1, PERSON, 3.0},
          {testing::fixture_word_id("Acme"), 1, COMPANY, 2.0},
          {testing::fixture_word_id("Acme"), 0, COMPANY, 1.0}};
}

// n filler words with the given words placed at their indices.
std::string page_of(std::size_t n, const std::map<std::size_t, std::string>& at) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) text += (i % 17 == 0) ? "\n" : " ";
    auto it = at.find(i);
    text += it != at.end() ? it->second : (i % 2 ? "lorem" : "ipsum");
  }
  return text;
}

struct Call {
  std::size_t count;
  std::string phase;
  bool operator==(const Call&) const = default;
};

class Scan : public ::testing::Test {
 protected:
  TempDir dir;
  std::vector<Call> calls;
  LlmProgressCallback progress = [this](std::size_t c, std::string_view p) { calls.push_back({c, std::string(p)}); };
};

TEST_F(Scan, FindsSpansAtByteOffsetsAcrossTwoChunks) {
  auto model = make_model(dir.path, "4d", names_and_companies());
  ASSERT_TRUE(model.ok()) << model.error();
  // "Anna\u00A0Berg" sits in the 20 words both chunks share (130..149); it
  // is found by both and reported once. A multi-byte word comes before it.
  std::string text = page_of(151, {{3, "Zo\xC3\xAB"}, {140, "Anna"}, {141, "Berg"}, {150, "Acme"}});
  const std::size_t anna = text.find("Anna");
  text.replace(anna + 4, 1, "\n");  // a name broken over two lines
  auto found = gliner_scan(*model, text, 7, {}, &progress);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].original_text, "Anna\nBerg");
  EXPECT_EQ(found[0].start_offset, anna);
  EXPECT_EQ(found[0].end_offset, anna + 9);
  EXPECT_EQ(found[0].category, PiiCategory::PersonName);
  EXPECT_EQ(found[0].detection_layer, "llm");
  EXPECT_EQ(found[0].replacement, default_replacement(PiiCategory::PersonName));
  EXPECT_EQ(found[0].page, 7u);
  EXPECT_DOUBLE_EQ(found[0].confidence, static_cast<double>(span_sigmoid(3.0f)));
  EXPECT_EQ(found[0].id.size(), 36u);
  EXPECT_EQ(found[1].original_text, "Acme");  // last word: width 2 runs past the end
  EXPECT_EQ(found[1].end_offset, text.size());
  EXPECT_EQ(found[1].category, PiiCategory::CompanyName);
  EXPECT_EQ(calls, (std::vector<Call>{{0, "chunk 1/2"}, {1, "chunk 2/2"}, {2, "done"}}));
}

TEST_F(Scan, LayoutsAndBadOutputs) {
  const std::string text = page_of(30, {{4, "Anna"}, {5, "Berg"}, {20, "Acme"}, {21, "Corp"}});
  struct Case {
    const char* layout;
    std::size_t findings;
  };
  // The 3-D layout and batch 2 agree with 4-D; the rest skip the chunk.
  const Case cases[] = {{"4d", 2}, {"3d", 2}, {"batch2", 2}, {"flat", 0}, {"batch0", 0}, {"int64_out", 0}, {"int32_in", 0}};
  for (const Case& c : cases) {
    auto model = make_model(dir.path, c.layout, names_and_companies());
    ASSERT_TRUE(model.ok()) << c.layout << ": " << model.error();
    calls.clear();
    auto found = gliner_scan(*model, text, 0, {}, &progress);
    ASSERT_EQ(found.size(), c.findings) << c.layout;
    if (c.findings) {
      EXPECT_EQ(found[0].original_text, "Anna Berg");
      EXPECT_EQ(found[1].original_text, "Acme Corp");
    }
    EXPECT_EQ(calls, (std::vector<Call>{{0, "chunk 1/1"}, {c.findings, "done"}})) << c.layout;
  }
}

TEST_F(Scan, TakenSpansAndFailingChunks) {
  auto model = make_model(dir.path, "4d", names_and_companies());
  ASSERT_TRUE(model.ok()) << model.error();
  const std::string text = page_of(10, {{2, "Anna"}, {3, "Berg"}, {6, "Acme"}, {7, "Corp"}});
  const std::size_t berg = text.find("Berg");
  // A rule finding over "Berg" drops "Anna Berg"; "Acme Corp" stays.
  auto found = gliner_scan(*model, text, 0, {{berg, berg + 4}}, nullptr);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].original_text, "Acme Corp");
  // Touching spans do not overlap.
  found = gliner_scan(*model, text, 0, {{berg + 4, berg + 5}}, nullptr);
  EXPECT_EQ(found.size(), 2u);

  // Blank text: nothing, and no progress at all.
  EXPECT_TRUE(gliner_scan(*model, " \t\r\n\xE3\x80\x80", 0, {}, &progress).empty());
  EXPECT_TRUE(calls.empty());

  // A chunk whose prompt is unbounded (one long blob) is skipped; the next
  // chunk still counts.
  std::string blob(9000, 'x');
  const std::string long_page = page_of(151, {{5, blob}, {145, "Acme"}, {146, "Corp"}});
  found = gliner_scan(*model, long_page, 0, {}, &progress);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].original_text, "Acme Corp");
  EXPECT_EQ(calls, (std::vector<Call>{{0, "chunk 1/2"}, {1, "chunk 2/2"}, {1, "done"}}));

  // Without the marker tokens every chunk fails, yet progress runs to "done".
  auto unmarked = make_model(dir.path, "4d", names_and_companies(), false);
  ASSERT_TRUE(unmarked.ok()) << unmarked.error();
  calls.clear();
  EXPECT_TRUE(gliner_scan(*unmarked, page_of(151, {}), 0, {}, &progress).empty());
  EXPECT_EQ(calls, (std::vector<Call>{{0, "chunk 1/2"}, {1, "chunk 2/2"}, {0, "done"}}));
}

TEST_F(Scan, AnIllFormedByteCostsNoFindings) {
  auto model = make_model(dir.path, "4d", names_and_companies());
  ASSERT_TRUE(model.ok()) << model.error();
  // A stray byte in the word before the name, and a truncated sequence at the
  // very end: the chunk is still scored and the offsets are the page's.
  const std::string text = page_of(12, {{3, "lo\xFFrem"}, {4, "Anna"}, {5, "Berg"}, {8, "Acme"}, {9, "Corp"}}) + " \xE2\x80";
  auto found = gliner_scan(*model, text, 0, {}, &progress);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].original_text, "Anna Berg");
  EXPECT_EQ(found[0].start_offset, text.find("Anna"));
  EXPECT_EQ(found[1].original_text, "Acme Corp");
  EXPECT_EQ(calls, (std::vector<Call>{{0, "chunk 1/1"}, {2, "done"}}));
  const auto words = split_words(text);
  ASSERT_EQ(words.size(), 13u);
  EXPECT_EQ(words.back().end, text.size());
}

TEST_F(Scan, DetectPageDropsModelFindingsOverRuleFindings) {
  // "lorem" starts a two-word person span over the e-mail address, which the
  // regex layer has taken; "ipsum" alone is a person.
  auto model = make_model(dir.path, "4d", {{testing::fixture_word_id("lorem"), 1, PERSON, 4.0},
                                           {testing::fixture_word_id("ipsum"), 0, PERSON, 2.0}});
  ASSERT_TRUE(model.ok()) << model.error();
  const std::string text = "lorem anna.berg@example.org then ipsum";
  const std::vector<std::string> codes{"global", "us", "eu", "br", "de"};
  auto found = detect_page(text, 0, codes, &*model, &progress);
  std::string seen;
  for (const Detection& d : found) seen += d.detection_layer + ":" + d.original_text + " ";
  ASSERT_EQ(found.size(), 2u) << seen;
  EXPECT_EQ(found[0].detection_layer, "regex") << seen;
  EXPECT_EQ(found[0].original_text, "anna.berg@example.org");
  EXPECT_EQ(found[1].detection_layer, "llm") << seen;
  EXPECT_EQ(found[1].original_text, "ipsum");
  EXPECT_EQ(found[1].start_offset, text.size() - 5);
  EXPECT_EQ(calls, (std::vector<Call>{{0, "chunk 1/1"}, {1, "done"}}));

  // Without a model the callback is never called.
  calls.clear();
  found = detect_page(text, 0, codes, nullptr, &progress);
  EXPECT_TRUE(calls.empty());
  for (const Detection& d : found) EXPECT_NE(d.detection_layer, "llm");
}

}  // namespace
}  // namespace tarnel
