// The model input of one chunk: the prompt of label and word tokens with its
// masks, and the span tables. Built over any tokenizer with
//   Result<std::vector<uint32_t>> encode(std::string_view) const
//   std::optional<uint32_t> token_to_id(std::string_view) const
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "llm/gliner_labels.hpp"
#include "platform/base/result.hpp"

namespace tarnel {

// One word of a page: its text and its byte range [start, end).
struct WordSpan {
  std::string text;
  std::size_t start = 0;
  std::size_t end = 0;
};

struct GlinerPrompt {
  std::vector<std::int64_t> input_ids;
  std::vector<std::int64_t> attention_mask;
  std::vector<std::int64_t> words_mask;
  std::vector<std::int64_t> span_idx;   // 12·W pairs (i, i + k), i outer, k inner
  std::vector<std::int64_t> span_mask;  // 1 where i + k < W
  std::size_t word_count = 0;
};

inline constexpr std::uint32_t FALLBACK_CLS_ID = 1;
inline constexpr std::uint32_t FALLBACK_SEP_ID = 2;

template <class Tok>
Result<GlinerPrompt> build_gliner_prompt(const Tok& tok, std::span<const WordSpan> words) {
  const std::optional<std::uint32_t> ent = tok.token_to_id("<<ENT>>");
  const std::optional<std::uint32_t> sep = tok.token_to_id("<<SEP>>");
  const std::optional<std::uint32_t> cls = tok.token_to_id("[CLS]");
  const std::optional<std::uint32_t> end = tok.token_to_id("[SEP]");
  if (!ent) return fail("special token <<ENT>> not in tokenizer vocab");
  if (!sep) return fail("special token <<SEP>> not in tokenizer vocab");

  GlinerPrompt p;
  auto push = [&p](std::uint32_t id, std::int64_t word_no) {
    p.input_ids.push_back(static_cast<std::int64_t>(id));
    p.words_mask.push_back(word_no);
  };
  auto too_long = [&p]() {
    return fail("prompt of more than " + std::to_string(MAX_PROMPT_TOKENS) + " tokens (" +
                std::to_string(p.input_ids.size()) + " so far)");
  };
  p.input_ids.reserve(64 + words.size() * 2);
  p.words_mask.reserve(64 + words.size() * 2);

  push(cls.value_or(FALLBACK_CLS_ID), 0);
  for (const GlinerLabel& label : GLINER_LABELS) {
    push(*ent, 0);
    auto ids = tok.encode(label.text);
    if (!ids.ok()) return fail("tokenize label failed: " + ids.error());
    for (std::uint32_t id : *ids) push(id, 0);
  }
  push(*sep, 0);
  std::int64_t word_no = 0;
  for (const WordSpan& w : words) {
    ++word_no;
    auto ids = tok.encode(w.text);
    if (!ids.ok()) return fail("tokenize word failed: " + ids.error());
    bool first = true;
    for (std::uint32_t id : *ids) {
      push(id, first ? word_no : 0);
      first = false;
    }
    if (p.input_ids.size() + 1 > MAX_PROMPT_TOKENS) return too_long();
  }
  push(end.value_or(FALLBACK_SEP_ID), 0);
  if (p.input_ids.size() > MAX_PROMPT_TOKENS) return too_long();
  p.attention_mask.assign(p.input_ids.size(), 1);

  const std::size_t n = words.size();
  p.word_count = n;
  p.span_idx.reserve(n * MAX_SPAN_WIDTH * 2);
  p.span_mask.reserve(n * MAX_SPAN_WIDTH);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < MAX_SPAN_WIDTH; ++k) {
      p.span_idx.push_back(static_cast<std::int64_t>(i));
      p.span_idx.push_back(static_cast<std::int64_t>(i + k));
      p.span_mask.push_back(i + k < n ? 1 : 0);
    }
  }
  return p;
}

}  // namespace tarnel
