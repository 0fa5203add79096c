// Added tokens: literal texts (special tokens among them) cut out of the input
// before the model sees it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tokenizer/trie.hpp"

namespace tarnel::tok {

struct AddedToken {
  std::string content;
  uint32_t id = 0;
  bool single_word = false;  // only where no word character touches it
  bool lstrip = false;       // swallows the white space before it
  bool rstrip = false;       // swallows the white space after it
  bool normalized = true;    // matched in normalised text rather than raw input
  bool special = false;
};

// One token found in a text, or a stretch between tokens (token < 0).
struct TokenCut {
  size_t begin, end;
  int64_t token;  // index into the matcher's tokens
};

// Leftmost-longest matching of a set of tokens.
class TokenMatcher {
 public:
  // `patterns[i]` is the text to look for in place of tokens[i].content.
  void build(std::vector<AddedToken> tokens, std::vector<std::string> patterns);
  bool empty() const { return tokens_.empty(); }
  const AddedToken& token(size_t i) const { return tokens_[i]; }

  // Cuts `text` into tokens and the stretches between them, in order. Empty
  // stretches are left out.
  void cut(std::string_view text, std::vector<TokenCut>& out) const;

 private:
  std::vector<AddedToken> tokens_;
  Trie trie_;  // pattern -> index into tokens_
  bool first_byte_[256] = {};
};

}  // namespace tarnel::tok
