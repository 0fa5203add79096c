// The entity-model layer of page detection.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

#include "llm/gliner_decode.hpp"
#include "llm/gliner_prompt.hpp"
#include "pipeline/entity_model.hpp"
#include "pipeline/types.hpp"

namespace tarnel {

struct GlinerModel;  // llm/model_manager.hpp

// Findings of the layer "llm" on one page: none overlaps `taken` or another.
// Never fails as a whole; a chunk that cannot be processed is skipped. A
// stop requested on `stop` ends it before the next chunk, with neither
// that chunk's progress call nor the "done" one.
std::vector<Detection> gliner_scan(const GlinerModel& model, std::string_view text, std::uint32_t page,
                                   const std::vector<ByteSpan>& taken, const LlmProgressCallback* progress,
                                   std::stop_token stop = {});

// The words of a text: maximal runs of characters without White_Space.
std::vector<WordSpan> split_words(std::string_view text);

// Word ranges [first, last) of the chunks of n words: 150 words each, each
// further chunk starting 20 words before the end of the one before.
std::vector<std::pair<std::size_t, std::size_t>> chunk_ranges(std::size_t n);

// Runs the model over one chunk and answers its accepted spans in
// acceptance order, or the message of the step that failed.
Result<std::vector<SpanCandidate>> infer_chunk(const GlinerModel& model, std::span<const WordSpan> words);

}  // namespace tarnel
