// Reader of a `tokenizer.json` file (the tokenizer library's JSON form) and
// its encoder, for the Unigram tokenizers of the entity model family.
//
// Supported components; any other type is refused at load time:
//   model          Unigram (Viterbi over piece scores; unk_id, byte_fallback,
//                  consecutive unknowns fused into one unk token)
//   normalizer     Sequence, Strip, Replace (String or Regex pattern),
//                  Precompiled (SentencePiece character map), or null
//   pre_tokenizer  Sequence, Metaspace, WhitespaceSplit, Split, or null
//   added_tokens   split out of the input before normalisation, honouring
//                  normalized, lstrip, rstrip, single_word and special
// The post_processor and decoder are read past and never applied: encode
// adds no special tokens of its own.
//
// Errors are plain texts naming the fault, e.g. "unsupported normalizer type
// 'NFD'". They carry no prefix: a caller that loads a model file adds its own
// ("Failed to load tokenizer: {}").
//
// Regex patterns of the file run on Oniguruma (UTF-8) with a retry limit, so
// a hostile pattern fails the encode with an error instead of hanging.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace tarnel {

struct TokenizerData;  // parsed model, normalizer, pre-tokenizer, added tokens

// An immutable tokenizer. Copies share the same data. All const members are
// safe to call from several threads at once.
class Tokenizer {
 public:
  // Token ids of `text` (UTF-8), without special tokens. Fails on text that
  // is not valid UTF-8 and when a regex exceeds its retry limit.
  Result<std::vector<uint32_t>> encode(std::string_view text) const;

  // Id of a token's exact text, over the vocabulary and the added tokens;
  // nothing when the token is unknown.
  std::optional<uint32_t> token_to_id(std::string_view token) const;

  explicit Tokenizer(std::shared_ptr<const TokenizerData> data);

 private:
  std::shared_ptr<const TokenizerData> data_;
};

// Builds a tokenizer from the JSON text of a tokenizer file.
Result<Tokenizer> tokenizer_from_json(std::string_view json_text);

}  // namespace tarnel
