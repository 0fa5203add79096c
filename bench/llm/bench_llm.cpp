// Time our own code spends per 150-word chunk around the model run: the
// prompt (special-token lookups, label and word encoding, masks, span
// tables), the six input tensors, and the decoding of the logits (sigmoid,
// threshold, ordering, greedy choice). The run itself is the engine's.
//
// usage: bench_llm TOKENIZER_JSON CORPUS_JSONL [SECONDS]
//   CORPUS_JSONL: one JSON string of text per line (e.g. the tokenizer
//   test corpus); its words are cut into 150-word chunks.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/gliner_decode.hpp"
#include "llm/gliner_prompt.hpp"
#include "llm/llm_scanner.hpp"
#include "platform/onnx/onnx.hpp"
#include "platform/tokenizer/tokenizer.hpp"

using namespace tarnel;
using Clock = std::chrono::steady_clock;

namespace {

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class F>
double micros_per_call(double seconds, F&& f) {
  std::size_t calls = 0;
  const auto start = Clock::now();
  auto now = start;
  do {
    for (int i = 0; i < 16; ++i) f();
    calls += 16;
    now = Clock::now();
  } while (std::chrono::duration<double>(now - start).count() < seconds);
  return std::chrono::duration<double, std::micro>(now - start).count() / static_cast<double>(calls);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TOKENIZER_JSON CORPUS_JSONL [SECONDS]\n", argv[0]);
    return 2;
  }
  const double seconds = argc > 3 ? std::atof(argv[3]) : 2.0;
  auto tok = tokenizer_from_json(read_all(argv[1]));
  if (!tok.ok()) {
    std::fprintf(stderr, "tokenizer: %s\n", tok.error().c_str());
    return 1;
  }
  std::string text;
  std::istringstream lines(read_all(argv[2]));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    text += nlohmann::json::parse(line).get<std::string>() + "\n";
  }
  std::vector<WordSpan> words = split_words(text);
  while (words.size() < MAX_CHUNK_WORDS) words.insert(words.end(), words.begin(), words.end());
  const auto ranges = chunk_ranges(words.size());
  std::vector<std::span<const WordSpan>> chunks;
  for (auto [a, b] : ranges) {
    if (b - a == MAX_CHUNK_WORDS) chunks.emplace_back(words.data() + a, b - a);
  }
  std::printf("corpus: %zu words, %zu full chunks of %zu words\n", words.size(), chunks.size(), MAX_CHUNK_WORDS);

  std::size_t next = 0;
  std::size_t tokens = 0;
  const double prompt_us = micros_per_call(seconds, [&] {
    auto p = build_gliner_prompt(*tok, chunks[next++ % chunks.size()]);
    if (!p.ok()) std::abort();
    tokens = p->input_ids.size();
  });

  auto env = onnx_create_env();
  if (!env.ok()) return 1;
  auto prompt = build_gliner_prompt(*tok, chunks[0]);
  const GlinerPrompt& p = *prompt;
  const std::int64_t L = static_cast<std::int64_t>(p.input_ids.size()), S = 150 * 12;
  const std::vector<std::int64_t> seq{1, L}, one{1, 1}, idx{1, S, 2}, mask{1, S}, len{150};
  const double tensor_us = micros_per_call(seconds, [&] {
    std::vector<OnnxTensor> t;
    t.reserve(6);
    for (auto [shape, data] : {std::pair{&seq, &p.input_ids}, {&seq, &p.attention_mask}, {&seq, &p.words_mask},
                               {&one, &len}, {&idx, &p.span_idx}, {&mask, &p.span_mask}}) {
      auto r = onnx_int64_tensor(*env, *shape, *data);
      if (!r.ok()) std::abort();
      t.push_back(std::move(*r));
    }
  });

  // Logits like a real run's: nearly all far below zero, a few spans above.
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(-6.0f, 2.0f);
  std::vector<float> logits(150 * 12 * 10);
  for (float& v : logits) v = noise(rng);
  const std::vector<std::int64_t> shape{1, 150, 12, 10};
  std::size_t kept = 0;
  const double decode_us = micros_per_call(seconds, [&] {
    auto c = collect_candidates(shape, logits, p.span_mask, 150);
    kept = select_greedy(std::move(*c)).size();
  });
  // Worst case: every span and label above the threshold.
  std::vector<float> hot(logits.size());
  for (float& v : hot) v = std::uniform_real_distribution<float>(0.0f, 4.0f)(rng);
  const double decode_hot_us = micros_per_call(seconds, [&] {
    auto c = collect_candidates(shape, hot, p.span_mask, 150);
    kept = select_greedy(std::move(*c)).size();
  });

  std::printf("prompt   %8.1f us per chunk (%zu tokens)\n", prompt_us, tokens);
  std::printf("tensors  %8.1f us per chunk\n", tensor_us);
  std::printf("decode   %8.1f us per chunk (typical logits), %.1f us (all 18000 above threshold)\n", decode_us,
              decode_hot_us);
  std::printf("total    %8.1f us per chunk (goal < 2000 us)\n", prompt_us + tensor_us + decode_us);
  return 0;
}
