// The SentencePiece character map of a Precompiled normalizer: a double-array
// trie from UTF-8 sequences to offsets of NUL-terminated replacements.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/ubrk.h>

#include "platform/base/result.hpp"
#include "platform/tokenizer/piece.hpp"

namespace tarnel::tok {

class CharsMap {
 public:
  // From the base64 text of a "precompiled_charsmap".
  static Result<std::shared_ptr<const CharsMap>> from_base64(std::string_view b64);

  // The replacement of the shortest mapped prefix of `chunk`, if any.
  std::optional<std::string_view> lookup(std::string_view chunk) const;

  // Rewrites a piece grapheme by grapheme: a grapheme shorter than six bytes
  // is looked up whole first; otherwise, or when it is not mapped, each of
  // its characters is looked up on its own.
  Status normalize(Piece& p) const;

 private:
  std::vector<uint32_t> units_;
  std::string strings_;
  // Grapheme break iterator, never iterated itself: each call clones it,
  // which is much cheaper than opening a new one and safe across threads.
  std::shared_ptr<UBreakIterator> graphemes_;
};

// Standard base64 (padding optional) to bytes; nothing on a bad character.
std::optional<std::string> base64_decode(std::string_view b64);

}  // namespace tarnel::tok
