// What a loaded tokenizer file holds, ready to encode with.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/tokenizer/added_tokens.hpp"
#include "platform/tokenizer/charsmap.hpp"
#include "platform/tokenizer/piece.hpp"
#include "platform/tokenizer/regex.hpp"
#include "platform/tokenizer/unigram.hpp"

namespace tarnel {

namespace tok {

struct Normalizer {
  enum class Kind { Strip, Replace, Precompiled } kind;
  bool left = false, right = false;    // Strip
  std::shared_ptr<const Regex> regex;  // Replace
  std::string content;                 // Replace
  std::shared_ptr<const CharsMap> map; // Precompiled
};

enum class Prepend { Always, First, Never };

struct PreTokenizer {
  enum class Kind { Metaspace, WhitespaceSplit, Split } kind;
  char32_t replacement = 0;  // Metaspace
  std::string replacement_utf8;
  Prepend prepend = Prepend::Always;
  bool split = true;
  std::shared_ptr<const Regex> regex;  // Split
  Behavior behavior = Behavior::Removed;
  bool invert = false;
};

}  // namespace tok

struct TokenizerData {
  tok::Unigram model;
  std::vector<tok::Normalizer> normalizers;      // a sequence, flattened
  std::vector<tok::PreTokenizer> pre_tokenizers; // a sequence, flattened
  tok::TokenMatcher raw_tokens;         // added tokens matched in the input
  tok::TokenMatcher normalized_tokens;  // added tokens matched after normalisation
  tok::IdMap added_ids;                 // content -> id of every added token
  bool track_origin = false;            // some pre-tokenizer asks where a piece began
};

namespace tok {
// Applies the normalizer sequence to one piece.
Status normalize(const TokenizerData& d, Piece& p);
}  // namespace tok

}  // namespace tarnel
