// Finding many byte patterns in one pass over a text.
//
// A deterministic automaton over the patterns (every state has a move for
// every byte, through byte classes: bytes that occur in no pattern share
// one), so each byte of the text costs one table look-up. After each byte
// the state names the patterns that end there, longest first. Patterns are
// given once each (the caller merges equal texts); the empty text is no
// pattern.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

class PatternAutomaton {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  explicit PatternAutomaton(const std::vector<std::string>& patterns);

  std::uint32_t start() const { return 0; }
  std::uint32_t next(std::uint32_t state, unsigned char byte) const {
    return table_[static_cast<std::size_t>(state) * classes_ + byte_class_[byte]];
  }
  // Whether some pattern ends in `state`.
  bool matches(std::uint32_t state) const { return first_[state] != kNone; }
  // Calls `f(pattern index)` for every pattern that ends in `state`,
  // longest first.
  template <typename F>
  void each_match(std::uint32_t state, F&& f) const {
    for (std::uint32_t s = first_[state]; s != kNone; s = dictionary_[s]) f(pattern_[s]);
  }
  std::size_t longest_pattern() const { return longest_; }

 private:
  std::array<std::uint16_t, 256> byte_class_{};
  std::size_t classes_ = 1;
  std::vector<std::uint32_t> table_;
  // The pattern that ends exactly at a state (kNone if none).
  std::vector<std::uint32_t> pattern_;
  // The state itself when a pattern ends there, else the nearest state down
  // its fallback chain where one does; kNone when there is none.
  std::vector<std::uint32_t> first_;
  // The next such state below a state that holds a pattern.
  std::vector<std::uint32_t> dictionary_;
  std::size_t longest_ = 0;
};

}  // namespace tarnel
