/*
 * Builds a Unigram model from (piece, score) pairs and splits text with Viterbi over byte offsets.
 * create fills the scores, the piece-to-id map, the trie and the byte-token ids. tokenize relaxes
 * lattice nodes in the caller's ViterbiScratch with every trie match at each character start, then
 * reads the best path back from the end.
 */
#include "platform/tokenizer/unigram.hpp"

#include <cstdio>
#include <limits>

#include "platform/tokenizer/utf8.hpp"

namespace tarnel::tok {
namespace {
// Penalty under the lowest score for a character no entry covers.
constexpr double kUnknownPenalty = 10.0;
}  // namespace

Result<Unigram> Unigram::create(std::vector<std::pair<std::string, double>> vocab,
                                std::optional<uint32_t> unk_id, bool byte_fallback) {
  if (vocab.empty()) return fail("Unigram vocabulary is empty");
  if (unk_id && *unk_id >= vocab.size()) return fail("Unigram unk_id is outside the vocabulary");
  Unigram u;
  u.unk_id_ = unk_id;
  u.byte_fallback_ = byte_fallback;
  u.scores_.reserve(vocab.size());
  u.ids_.reserve(vocab.size());
  double min_score = std::numeric_limits<double>::infinity();
  std::vector<std::pair<std::string, uint32_t>> keys;
  keys.reserve(vocab.size());
  for (size_t i = 0; i < vocab.size(); ++i) {
    auto id = static_cast<uint32_t>(i);
    u.scores_.push_back(vocab[i].second);
    if (vocab[i].second < min_score) min_score = vocab[i].second;
    u.ids_.insert_or_assign(vocab[i].first, id);  // a repeated entry: the later id wins
    // The key is moved only after ids_ has copied it.
    keys.emplace_back(std::move(vocab[i].first), id);
  }
  u.trie_.build(std::move(keys));
  // For example, a lowest score of -12.5 gives unknowns a score of -22.5, below any single entry.
  u.unk_score_ = min_score - kUnknownPenalty;
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    auto it = u.ids_.find(std::string_view(name));
    u.byte_ids_[b] = it == u.ids_.end() ? int64_t{-1} : int64_t{it->second};
  }
  return u;
}

std::optional<uint32_t> Unigram::token_to_id(std::string_view token) const {
  auto it = ids_.find(token);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

Status Unigram::tokenize(std::string_view s, std::vector<uint32_t>& out, ViterbiScratch& scratch) const {
  const size_t size = s.size();
  if (size == 0) return {};
  auto& nodes = scratch.nodes;
  // Node k holds the best split of the first k bytes: its score, the start of its last token and
  // that token's id. A start of -1 means the node is not reached yet, and node 0 keeps score 0 as
  // the first base.
  nodes.assign(size + 1, {0.0, -1, 0});
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t start = 0; start < size;) {
    const double base = nodes[start].score;
    // Clamped so a cut-off sequence still stays inside the piece: a lead byte 0xE3 with one byte
    // left gives 1.
    const size_t mblen = std::min(utf8_len(bytes[start]), size - start);
    bool single = false;
    trie_.prefixes(bytes + start, size - start, [&](size_t len, uint32_t id) {
      auto& target = nodes[start + len];
      double cand = scores_[id] + base;
      // Only a strictly higher score replaces a reached node, so ties keep the earlier proposal.
      if (target.start < 0 || cand > target.score) {
        target.score = cand;
        target.start = static_cast<int64_t>(start);
        target.id = id;
      }
      if (len == mblen) single = true;
    });
    // When no entry covers the character alone, an unknown token spanning it keeps the walk going
    // from start + mblen.
    if (!single) {
      if (!unk_id_) return fail("unknown character and the model has no unk_id");
      auto& target = nodes[start + mblen];
      double cand = unk_score_ + base;
      if (target.start < 0 || cand > target.score) {
        target.score = cand;
        target.start = static_cast<int64_t>(start);
        target.id = *unk_id_;
      }
    }
    start += mblen;
  }

  // Back from the end; consecutive unknowns fuse into one token.
  auto& path = scratch.path;  // last step first
  path.clear();
  for (size_t end = size; end > 0;) {
    const auto& nd = nodes[end];
    size_t start = static_cast<size_t>(nd.start);
    bool unk = unk_id_ && nd.id == *unk_id_;
    // Steps come last first, so merging moves the start back: unknowns [4,6) then [2,4) become one
    // step [2,6).
    if (unk && !path.empty() && path.back().unknown) {
      path.back().start = start;
    } else {
      path.push_back({start, end, nd.id, unk});
    }
    end = start;
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (!it->unknown) {
      out.push_back(it->id);  // a vocabulary entry found by the trie
      continue;
    }
    std::string_view tok = s.substr(it->start, it->end - it->start);
    auto found = ids_.find(tok);
    if (found != ids_.end()) {
      out.push_back(found->second);
      continue;
    }
    // Byte fallback is all or nothing per run: each byte gets its <0xXX> id only when every byte
    // has one, otherwise the run becomes one unk_id.
    if (byte_fallback_) {
      bool all = true;
      for (unsigned char b : tok) all = all && byte_ids_[b] >= 0;
      if (all) {
        for (unsigned char b : tok) out.push_back(static_cast<uint32_t>(byte_ids_[b]));
        continue;
      }
    }
    out.push_back(*unk_id_);
  }
  return {};
}

}  // namespace tarnel::tok
