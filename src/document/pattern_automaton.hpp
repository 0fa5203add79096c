// Finding many byte patterns in one pass over a text.
//
// An automaton over the patterns: after each byte of the text the state
// names the longest suffix of the text so far that begins some pattern, and
// the patterns that end there, longest first. Bytes that occur in no pattern
// share one byte class. The states near the start (the first few levels of
// the trie, by breadth) have a full row of moves, so the bytes of ordinary
// text cost one table look-up; deeper states keep only their own moves and
// a fallback, so the memory stays linear in the patterns' bytes: a state
// per distinct prefix, of 5 bytes and a few bits (4 bytes more for one whose
// fallback is not the start, or that has a pattern down its fallbacks),
// and 12 bytes a pattern. Patterns are given once each
// (the caller merges equal texts); the empty text is no pattern.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnel {

class PatternAutomaton {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // The rows of full moves take at most `dense_bytes` (the root's row
  // always has one).
  static constexpr std::size_t kDenseBytes = 1u << 20;
  explicit PatternAutomaton(const std::vector<std::string>& patterns, std::size_t dense_bytes = kDenseBytes);

  std::uint32_t start() const { return 0; }
  std::uint32_t next(std::uint32_t state, unsigned char byte) const {
    const std::uint16_t c = byte_class_[byte];
    // A byte of no pattern: no suffix that ends with it begins one.
    if (c == 0) return 0;
    while (state >= dense_) {
      const std::uint32_t child = child_of(state, c);
      if (child != kNone) return child;
      state = fallback_.get(state);
    }
    return table_[static_cast<std::size_t>(state) * classes_ + c];
  }
  // Whether some pattern ends in `state`.
  bool matches(std::uint32_t state) const { return first_.has(state); }
  // Calls `f(pattern index)` for every pattern that ends in `state`,
  // longest first.
  template <typename F>
  void each_match(std::uint32_t state, F&& f) const {
    for (std::uint32_t s = first_.get(state); s != kNone;) {
      const Ending& e = ending(s);
      f(e.pattern);
      s = e.next;
    }
  }
  std::size_t longest_pattern() const { return longest_; }
  std::size_t state_count() const { return label_.size(); }

 private:
  // Values by state, added in the order of the states, most of them one
  // common value: a bit by state says which differ, and those are kept in
  // order, found by counting the bits before theirs.
  class Sparse {
   public:
    explicit Sparse(std::uint32_t common) : common_(common) {}
    void push(std::uint32_t value) {
      if ((size_ & 63) == 0) {
        bits_.push_back(0);
        before_.push_back(static_cast<std::uint32_t>(values_.size()));
      }
      if (value != common_) {
        bits_.back() |= std::uint64_t{1} << (size_ & 63);
        values_.push_back(value);
      }
      ++size_;
    }
    bool has(std::uint32_t i) const { return (bits_[i >> 6] >> (i & 63)) & 1; }
    std::uint32_t get(std::uint32_t i) const {
      const std::uint64_t word = bits_[i >> 6], bit = std::uint64_t{1} << (i & 63);
      if ((word & bit) == 0) return common_;
      return values_[before_[i >> 6] + static_cast<std::uint32_t>(__builtin_popcountll(word & (bit - 1)))];
    }
    void shrink() {
      bits_.shrink_to_fit();
      before_.shrink_to_fit();
      values_.shrink_to_fit();
    }

   private:
    std::uint32_t common_;
    std::uint32_t size_ = 0;
    std::vector<std::uint64_t> bits_;
    std::vector<std::uint32_t> before_;  // by word: the values before it
    std::vector<std::uint32_t> values_;
  };

  // A state where a pattern ends: the pattern, and the next such state down
  // its fallback chain (kNone if none).
  struct Ending {
    std::uint32_t state, pattern, next;
  };
  const Ending& ending(std::uint32_t state) const {
    return *std::lower_bound(endings_.begin(), endings_.end(), state,
                             [](const Ending& e, std::uint32_t s) { return e.state < s; });
  }

  // The child of `state` on byte class `c`, or kNone.
  std::uint32_t child_of(std::uint32_t state, std::uint16_t c) const {
    const std::uint32_t block = state >> 4;
    std::uint32_t lo = block_begin_[block];
    for (std::uint32_t s = block << 4; s < state; ++s) lo += child_count(s);
    return find_label(lo, lo + child_count(state), c);
  }
  std::uint32_t child_count(std::uint32_t state) const {
    const std::uint8_t n = child_count_[state];
    if (n != 255) return n;
    return std::lower_bound(many_children_.begin(), many_children_.end(), std::make_pair(state, 0u))->second;
  }
  // The state among [lo, hi) led into by byte class `c`, or kNone.
  std::uint32_t find_label(std::uint32_t lo, std::uint32_t hi, std::uint16_t c) const {
    const std::uint8_t label = static_cast<std::uint8_t>(c - 1);
    while (hi - lo > 8) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      if (label_[mid] <= label) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    for (; lo < hi; ++lo) {
      if (label_[lo] == label) return lo;
    }
    return kNone;
  }

  std::array<std::uint16_t, 256> byte_class_{};
  std::size_t classes_ = 1;
  // States are numbered breadth first, so a state's children are
  // consecutive states, in the order of their byte classes, after the
  // children of the states before it: each state keeps its number of
  // children (255: see many_children_), each block of 16 states the first
  // child of its first state.
  std::vector<std::uint8_t> child_count_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> many_children_;  // state, count; by state
  std::vector<std::uint32_t> block_begin_;
  // The byte class that leads into a state, less one (class 0 leads
  // nowhere, so 256 bytes fit).
  std::vector<std::uint8_t> label_;
  // The longest proper suffix of a state's text that is a state (mostly
  // the start).
  Sparse fallback_{0};
  // Full rows of moves for the states below dense_.
  std::uint32_t dense_ = 0;
  std::vector<std::uint32_t> table_;
  // By state: the state itself when a pattern ends there, else the nearest
  // state down its fallback chain where one does; kNone when there is none
  // (mostly).
  Sparse first_{kNone};
  std::vector<Ending> endings_;  // by state
  std::size_t longest_ = 0;
};

}  // namespace tarnel
