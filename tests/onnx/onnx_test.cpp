/*
 * Checks the ONNX wrapper end to end on generated span models: sessions open at each optimization
 * level, run on hand-built int64 inputs and return a float tensor whose cells are read by flat
 * index. env() makes an environment, open() builds options from it and opens a session, and
 * two_words() makes the six named inputs, keeping each tensor in the same struct as the pointer to
 * it. The second test expects failed results from a missing file, a file that is not a model,
 * reading a non-float output, running with mismatched input types and a shape that does not fit
 * its data.
 */
#include "platform/onnx/onnx.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "../onnx/model_fixture.hpp"

namespace tarnel {
namespace {

using testing::LogitEntry;
using testing::TempDir;

std::shared_ptr<OnnxEnv> env() {
  auto e = onnx_create_env();
  // The failure is recorded but not fatal; the caller then gets a null environment.
  EXPECT_TRUE(e.ok()) << (e.ok() ? "" : e.error());
  return e.ok() ? *e : nullptr;
}

Result<OnnxSession> open(const std::filesystem::path& p, OnnxOptLevel level = OnnxOptLevel::Layout) {
  auto opts = OnnxSessionOptions::create(env());
  if (!opts.ok()) return opts.take_error();
  Status st = opts->set_graph_optimization_level(level);
  if (!st.ok()) return st.take_error();
  return OnnxSession::create(*opts, p);
}

// Inputs for two words of one token each (ids 7 and 9) behind a prefix.
struct TwoWordInputs {
  std::vector<OnnxTensor> tensors;
  std::vector<OnnxNamedInput> named;
};

// words_mask numbers the two word tokens 1 and 2 and zeroes the prefix and end tokens;
// text_lengths says 2 words.
TwoWordInputs two_words(const std::shared_ptr<OnnxEnv>& e) {
  const std::vector<std::int64_t> ids{1, 5, 7, 9, 2}, ones(5, 1), wmask{0, 0, 1, 2, 0};
  std::vector<std::int64_t> span_idx, span_mask;
  // Each of the 2 words gets 12 widths k = 0..11 with span (i, i+k); only spans ending before word
  // 2 are unmasked, so word 0 keeps widths 0 and 1 and word 1 only width 0.
  for (int i = 0; i < 2; ++i) {
    for (int k = 0; k < 12; ++k) {
      span_idx.push_back(i);
      span_idx.push_back(i + k);
      span_mask.push_back(i + k < 2 ? 1 : 0);
    }
  }
  // Batch 1 of 5 tokens, a 1x1 word count, 24 index pairs and 24 mask entries (2 words x 12
  // widths).
  const std::vector<std::int64_t> l5{1, 5}, l11{1, 1}, lspan{1, 24, 2}, lmask{1, 24}, two{2};
  TwoWordInputs in;
  auto add = [&](std::span<const std::int64_t> shape, std::span<const std::int64_t> data) {
    auto t = onnx_int64_tensor(e, shape, data);
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
    in.tensors.push_back(std::move(*t));
  };
  add(l5, ids);
  add(l5, ones);
  add(l5, wmask);
  add(l11, two);
  add(lspan, span_idx);
  add(lmask, span_mask);
  const char* names[] = {"input_ids", "attention_mask", "words_mask", "text_lengths", "span_idx", "span_mask"};
  // Pointers are taken only after all six push_backs, since an earlier push_back could reallocate
  // and leave them dangling; returning the struct moves the vector, which keeps element addresses.
  for (int i = 0; i < 6; ++i) in.named.push_back({names[i], &in.tensors[i]});
  return in;
}

TEST(Onnx, LevelThreeSessionRunsAndReadsFloats) {
  TempDir dir;
  auto model = dir.path / "m.onnx";
  ASSERT_TRUE(testing::make_span_model(model, "4d", 16, {{7, 0, 3, 2.5}, {9, 1, 0, -1.5}}));
  // The same model must give the same cells at every optimization level.
  for (OnnxOptLevel level : {OnnxOptLevel::Disabled, OnnxOptLevel::Layout, OnnxOptLevel::All}) {
    auto session = open(model, level);
    ASSERT_TRUE(session.ok()) << session.error();
    ASSERT_EQ(session->output_names(), std::vector<std::string>{"logits"});
    auto in = two_words(session->env());
    auto out = session->run(in.named);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_EQ(out->size(), 1u);
    auto view = onnx_read_float((*out)[0]);
    ASSERT_TRUE(view.ok()) << view.error();
    // Batch 1, 2 words, 12 widths, 10 labels: cell (word, width, label) sits at word*120 +
    // width*10 + label, 240 in all.
    EXPECT_EQ(view->shape, (std::vector<std::int64_t>{1, 2, 12, 10}));
    ASSERT_EQ(view->data.size(), 240u);
    EXPECT_FLOAT_EQ(view->data[0 * 120 + 0 * 10 + 3], 2.5f);   // word 0 (token 7), width 0, label 3
    EXPECT_FLOAT_EQ(view->data[1 * 120 + 1 * 10 + 0], -1.5f);  // word 1 (token 9), width 1, label 0
    // A cell with no planted logit is expected to read -10.
    EXPECT_FLOAT_EQ(view->data[1 * 120 + 0 * 10 + 0], -10.0f);
  }
}

TEST(Onnx, ErrorsComeBackAsText) {
  TempDir dir;
  auto int64_out = dir.path / "i64.onnx", int32_in = dir.path / "i32.onnx", garbage = dir.path / "g.onnx";
  ASSERT_TRUE(testing::make_span_model(int64_out, "int64_out", 16, {}));
  ASSERT_TRUE(testing::make_span_model(int32_in, "int32_in", 16, {}));
  testing::write_text(garbage, std::string("\x01\x02 this is not a model \xff\xfe", 26));

  EXPECT_FALSE(open(dir.path / "missing.onnx").ok());
  auto g = open(garbage);
  ASSERT_FALSE(g.ok());
  EXPECT_FALSE(g.error().empty());

  // This model opens and runs; the failure comes only when its output is read as floats.
  auto s64 = open(int64_out);
  ASSERT_TRUE(s64.ok()) << s64.error();
  auto in = two_words(s64->env());
  auto out = s64->run(in.named);
  ASSERT_TRUE(out.ok()) << out.error();
  auto view = onnx_read_float((*out)[0]);
  ASSERT_FALSE(view.ok());
  EXPECT_NE(view.error().find("not float"), std::string::npos) << view.error();

  // This session opens, but running it on the int64 inputs must fail.
  auto s32 = open(int32_in);
  ASSERT_TRUE(s32.ok()) << s32.error();
  auto in32 = two_words(s32->env());
  auto bad = s32->run(in32.named);
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error().empty());

  // A shape whose element count does not match the data.
  const std::vector<std::int64_t> shape{2, 3}, data{1, 2, 3};
  // Shape 2x3 needs six elements but three are given, so the tensor is refused before any run.
  auto t = onnx_int64_tensor(s32->env(), shape, data);
  EXPECT_FALSE(t.ok());
}

}  // namespace
}  // namespace tarnel
