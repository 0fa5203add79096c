#include "document/pattern_automaton.hpp"

#include <algorithm>

namespace tarnel {

PatternAutomaton::PatternAutomaton(const std::vector<std::string>& patterns) {
  // Byte classes: one for each byte some pattern holds, class 0 for the rest.
  std::array<bool, 256> used{};
  std::size_t total = 1;
  for (const std::string& p : patterns) {
    for (char c : p) used[static_cast<unsigned char>(c)] = true;
    total += p.size();
    longest_ = std::max(longest_, p.size());
  }
  for (int b = 0; b < 256; ++b) {
    if (used[b]) byte_class_[b] = static_cast<std::uint16_t>(classes_++);
  }

  // The trie, with kNone for missing moves.
  table_.assign(total * classes_, kNone);
  pattern_.assign(total, kNone);
  std::uint32_t states = 1;
  for (std::uint32_t i = 0; i < patterns.size(); ++i) {
    const std::string& p = patterns[i];
    if (p.empty()) continue;
    std::uint32_t s = 0;
    for (char c : p) {
      std::uint32_t& move = table_[static_cast<std::size_t>(s) * classes_ + byte_class_[static_cast<unsigned char>(c)]];
      if (move == kNone) move = states++;
      s = move;
    }
    pattern_[s] = i;
  }
  table_.resize(static_cast<std::size_t>(states) * classes_);
  table_.shrink_to_fit();
  pattern_.resize(states);

  // Breadth first: each state's fallback is the longest proper suffix of its
  // text that is a trie state; missing moves take the fallback's move.
  std::vector<std::uint32_t> fallback(states, 0);
  first_.assign(states, kNone);
  dictionary_.assign(states, kNone);
  std::vector<std::uint32_t> queue;
  queue.reserve(states);
  for (std::size_t c = 0; c < classes_; ++c) {
    std::uint32_t& move = table_[c];
    if (move == kNone) {
      move = 0;
    } else {
      fallback[move] = 0;
      queue.push_back(move);
    }
  }
  for (std::size_t head = 0; head < queue.size(); ++head) {
    std::uint32_t s = queue[head];
    std::uint32_t f = fallback[s];
    first_[s] = pattern_[s] != kNone ? s : first_[f];
    if (pattern_[s] != kNone) dictionary_[s] = first_[f];
    for (std::size_t c = 0; c < classes_; ++c) {
      std::uint32_t& move = table_[static_cast<std::size_t>(s) * classes_ + c];
      std::uint32_t via_fallback = table_[static_cast<std::size_t>(f) * classes_ + c];
      if (move == kNone) {
        move = via_fallback;
      } else {
        fallback[move] = via_fallback;
        queue.push_back(move);
      }
    }
  }
}

}  // namespace tarnel
