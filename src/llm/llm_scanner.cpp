/*
 * Runs the entity model over a page. The text is cut into whitespace-separated words carrying byte
 * offsets, and those words are grouped into overlapping chunks. infer_chunk builds each chunk's
 * prompt and tensors, runs the session and decodes the accepted spans. gliner_scan maps those
 * spans back to page offsets as findings. One SpanIndex, seeded with the spans already taken, is
 * shared by all chunks, so a span found again in an overlap is reported once.
 */
#include "llm/llm_scanner.hpp"

#include <array>

#include "llm/model_manager.hpp"
#include "pipeline/spans.hpp"
#include "platform/base/log.hpp"
#include "platform/base/uuid.hpp"
#include "platform/unicode/utf8.hpp"
#include "platform/unicode/white_space.hpp"

namespace tarnel {

namespace {
constexpr std::string_view LOG_TARGET = "llm::llm_scanner";
}

// Each word keeps a copy of its text and the [start, end) byte range it came from.
std::vector<WordSpan> split_words(std::string_view text) {
  std::vector<WordSpan> words;
  for (const TextRange& r : white_space_words(text)) {
    words.push_back({std::string(text.substr(r.start, r.end - r.start)), r.start, r.end});
  }
  return words;
}

// Example for n = 300: [0,150), then 150 − 20 = 130 gives [130,280), then [260,300), and the loop
// stops because 260 + 150 ≥ 300. n = 151 yields [0,150) and [130,151).
std::vector<std::pair<std::size_t, std::size_t>> chunk_ranges(std::size_t n) {
  std::vector<std::pair<std::size_t, std::size_t>> chunks;
  if (n == 0) return chunks;
  std::size_t s = 0;
  for (;;) {
    const std::size_t e = std::min(s + MAX_CHUNK_WORDS, n);
    chunks.emplace_back(s, e);
    if (s + MAX_CHUNK_WORDS >= n) break;
    s = e - CHUNK_OVERLAP_WORDS;
  }
  return chunks;
}

Result<std::vector<SpanCandidate>> infer_chunk(const GlinerModel& model, std::span<const WordSpan> words) {
  auto prompt = build_gliner_prompt(model.tokenizer, words);
  if (!prompt.ok()) return prompt.take_error();
  const GlinerPrompt& p = *prompt;
  // L is the prompt's token count, W its word count, and S the 12·W span slots described by
  // span_idx and span_mask.
  const auto L = static_cast<std::int64_t>(p.input_ids.size());
  const auto W = static_cast<std::int64_t>(p.word_count);
  const auto S = static_cast<std::int64_t>(p.word_count * MAX_SPAN_WIDTH);
  const std::array<std::int64_t, 2> seq_shape{1, L};
  const std::array<std::int64_t, 2> len_shape{1, 1};
  const std::array<std::int64_t, 3> idx_shape{1, S, 2};
  const std::array<std::int64_t, 2> mask_shape{1, S};
  const std::array<std::int64_t, 1> lengths{W};

  const std::shared_ptr<OnnxEnv>& env = model.session.env();
  struct Spec {
    std::string_view name;
    std::span<const std::int64_t> shape;
    std::span<const std::int64_t> data;
  };
  const std::array<Spec, 6> specs{{
      {"input_ids", seq_shape, p.input_ids},
      {"attention_mask", seq_shape, p.attention_mask},
      {"words_mask", seq_shape, p.words_mask},
      {"text_lengths", len_shape, lengths},
      {"span_idx", idx_shape, p.span_idx},
      {"span_mask", mask_shape, p.span_mask},
  }};
  std::vector<OnnxTensor> tensors;
  tensors.reserve(specs.size());
  for (const Spec& s : specs) {
    auto t = onnx_int64_tensor(env, s.shape, s.data);
    if (!t.ok()) return t.take_error();
    tensors.push_back(std::move(*t));
  }
  // inputs hold the addresses of the tensors, so tensors must outlive the run call.
  std::array<OnnxNamedInput, 6> inputs;
  for (std::size_t i = 0; i < specs.size(); ++i) inputs[i] = {specs[i].name, &tensors[i]};

  auto outputs = model.session.run(inputs);
  if (!outputs.ok()) return fail("ONNX run failed: " + outputs.error());
  if (outputs->empty()) return fail("no output from session");
  auto logits = onnx_read_float(outputs->front());
  if (!logits.ok()) return fail("extract logits: " + logits.error());
  // The decode is given the same span_mask and word count the input was built from.
  auto candidates = collect_candidates(logits->shape, logits->data, p.span_mask, p.word_count);
  if (!candidates.ok()) return candidates.take_error();
  return select_greedy(std::move(*candidates));
}

std::vector<Detection> gliner_scan(const GlinerModel& model, std::string_view text, std::uint32_t page,
                                   const std::vector<ByteSpan>& taken, const LlmProgressCallback* progress,
                                   std::stop_token stop) {
  std::vector<Detection> found;
  // An ill-formed byte would fail the encoding of its word and with it the
  // whole chunk. Words are cut from a copy of the same length with such bytes
  // replaced, so every offset still points into the page text.
  std::string repaired;
  if (!is_valid_utf8(text)) repaired = replace_invalid_utf8(text, '\x1A');
  const std::vector<WordSpan> words = split_words(repaired.empty() ? text : std::string_view(repaired));
  if (words.empty()) return found;
  const auto chunks = chunk_ranges(words.size());
  const std::size_t total = chunks.size();
  // What the rule layers and the chunks before took: a long page holds
  // findings by the hundred thousand, so each candidate is looked up, not
  // compared with every one of them.
  SpanIndex spans(taken);

  for (std::size_t c = 0; c < total; ++c) {
    if (stop.stop_requested()) return found;  // incomplete; the scan drops the page
    // The index is zero-based but the message counts from 1: chunk c = 0 of 3 reports "chunk 1/3".
    if (progress && *progress) {
      (*progress)(c, "chunk " + std::to_string(c + 1) + "/" + std::to_string(total));
    }
    const auto [first, last] = chunks[c];
    const std::span<const WordSpan> chunk(words.data() + first, last - first);
    auto accepted = infer_chunk(model, chunk);
    // A failed chunk is skipped; the 20-word overlaps mean a neighbouring chunk may still cover
    // some of its words.
    if (!accepted.ok()) {
      log_warn(LOG_TARGET, "GLiNER inference failed for chunk " + std::to_string(c) + ": " + accepted.error());
      continue;
    }
    for (const SpanCandidate& cand : *accepted) {
      // Word indices are chunk-relative, while the chunk's words carry page offsets. A span over
      // words 2..4 runs from word 2's start to word 4's end, including the spaces between them.
      const std::uint64_t start = chunk[cand.start_word].start;
      const std::uint64_t end = chunk[cand.end_word].end;
      // Adding the kept span makes it block later candidates, including the same entity seen again
      // in the next chunk's repeated words.
      if (spans.overlaps(start, end)) continue;
      spans.add(start, end);
      const PiiCategory category = GLINER_LABELS[cand.label_index].category;
      Detection d;
      d.id = uuid_v4();
      // Cut from the page text, not the repaired copy, so the finding holds the page's own bytes.
      d.original_text = std::string(text.substr(start, end - start));
      d.detection_layer = "llm";
      d.replacement = std::string(default_replacement(category));
      d.start_offset = start;
      d.end_offset = end;
      d.confidence = static_cast<double>(cand.score);
      d.page = page;
      d.category = category;
      found.push_back(std::move(d));
    }
  }
  // This final call passes the number of findings, not a chunk index.
  if (progress && *progress) (*progress)(found.size(), "done");
  return found;
}

}  // namespace tarnel

namespace tarnel {

std::vector<Detection> GlinerModel::scan_page(std::string_view text, std::uint32_t page,
                                              const std::vector<ByteSpan>& taken,
                                              const LlmProgressCallback* progress, std::stop_token stop) const {
  return gliner_scan(*this, text, page, taken, progress, stop);
}

}  // namespace tarnel
