// The Unigram model: the most probable split of a piece into vocabulary
// entries (Viterbi over the entries' log-probability scores).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/tokenizer/trie.hpp"

namespace tarnel::tok {

// Hash of std::string that also takes string_view keys, for lookups without copies.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using IdMap = std::unordered_map<std::string, uint32_t, StringHash, std::equal_to<>>;

// Scratch space of one encode call, reused across its pieces.
struct ViterbiScratch {
  struct Node {
    double score;
    int64_t start;  // -1: not reached yet
    uint32_t id;
  };
  struct Step {
    size_t start, end;
    uint32_t id;
    bool unknown;  // a run of unknown characters
  };
  std::vector<Node> nodes;
  std::vector<Step> path;
};

class Unigram {
 public:
  // Fails on an empty vocabulary or an unk_id outside it.
  static Result<Unigram> create(std::vector<std::pair<std::string, double>> vocab,
                                std::optional<uint32_t> unk_id, bool byte_fallback);

  // Appends the ids of `piece`. Runs of unknown characters become one unknown
  // token, or their bytes' <0xXX> tokens when byte fallback is on and all of
  // them exist. Fails on an unknown character when there is no unk_id.
  Status tokenize(std::string_view piece, std::vector<uint32_t>& out, ViterbiScratch& scratch) const;

  std::optional<uint32_t> token_to_id(std::string_view token) const;
  size_t vocab_size() const { return scores_.size(); }

 private:
  std::vector<double> scores_;
  IdMap ids_;
  Trie trie_;
  std::optional<uint32_t> unk_id_;
  bool byte_fallback_ = false;
  double unk_score_ = 0;
  std::array<int64_t, 256> byte_ids_{};  // id of "<0xXX>", or -1
};

}  // namespace tarnel::tok
