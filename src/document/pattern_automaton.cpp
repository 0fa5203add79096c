#include "document/pattern_automaton.hpp"

#include <algorithm>
#include <string_view>

namespace tarnel {

PatternAutomaton::PatternAutomaton(const std::vector<std::string>& patterns, std::size_t dense_bytes) {
  // Byte classes: one for each byte some pattern holds, class 0 for the rest.
  // They follow the bytes' order, so sorted texts are sorted by class too.
  std::array<bool, 256> used{};
  for (const std::string& p : patterns) {
    for (char c : p) used[static_cast<unsigned char>(c)] = true;
    longest_ = std::max(longest_, p.size());
  }
  for (int b = 0; b < 256; ++b) {
    if (used[b]) byte_class_[b] = static_cast<std::uint16_t>(classes_++);
  }

  // The patterns in sorted order (equal texts by index), and the length of
  // the prefix each shares with the one before it.
  std::vector<std::uint32_t> order;
  for (std::uint32_t i = 0; i < patterns.size(); ++i) {
    if (!patterns[i].empty()) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int c = std::string_view(patterns[a]).compare(patterns[b]);
    return c != 0 ? c < 0 : a < b;
  });
  std::vector<std::uint32_t> shared(order.size(), 0);
  for (std::size_t k = 1; k < order.size(); ++k) {
    const std::string& a = patterns[order[k - 1]];
    const std::string& b = patterns[order[k]];
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t l = 0;
    while (l < n && a[l] == b[l]) ++l;
    shared[k] = static_cast<std::uint32_t>(l);
  }

  // A state for each distinct prefix: made once, to its size.
  std::size_t states_wanted = 1;
  for (std::size_t k = 0; k < order.size(); ++k) states_wanted += patterns[order[k]].size() - shared[k];
  label_.reserve(states_wanted);
  // While the states are made: the first child of each.
  std::vector<std::uint32_t> child_begin;
  child_begin.reserve(states_wanted + 1);
  endings_.reserve(order.size());

  auto add_state = [&](std::uint16_t label, std::uint32_t fallback) {
    label_.push_back(static_cast<std::uint8_t>(label - 1));
    fallback_.push(fallback);
    return static_cast<std::uint32_t>(label_.size() - 1);
  };
  // The move from a state whose children are all made.
  auto go = [&](std::uint32_t s, std::uint16_t c) {
    for (;;) {
      const std::uint32_t child = find_label(child_begin[s], child_begin[s + 1], c);
      if (child != kNone) return child;
      if (s == 0) return 0u;
      s = fallback_.get(s);
    }
  };
  add_state(1, 0);
  first_.push(kNone);

  // The trie level by level, so that states come breadth first: at depth d
  // a new state begins wherever a pattern's first d bytes differ from those
  // of the pattern before it that is as long. `node` holds each pattern's
  // state at the last level; patterns too short for the level leave the
  // list, which keeps the work linear in the patterns' bytes.
  std::vector<std::uint32_t> node(order.size(), 0);
  for (std::size_t d = 1; !order.empty(); ++d) {
    const std::uint32_t level_start = static_cast<std::uint32_t>(label_.size());
    std::uint32_t current = kNone;
    std::size_t kept = 0;
    std::uint32_t run = UINT32_MAX;  // the least shared length since the last kept pattern
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::string& p = patterns[order[k]];
      if (k == 0 || shared[k] < d) {
        const std::uint32_t parent = node[k];
        const std::uint16_t label = byte_class_[static_cast<unsigned char>(p[d - 1])];
        const std::uint32_t fallback = parent == 0 ? 0 : go(fallback_.get(parent), label);
        while (child_begin.size() <= parent) child_begin.push_back(static_cast<std::uint32_t>(label_.size()));
        current = add_state(label, fallback);
      }
      run = std::min(run, shared[k]);
      if (p.size() == d) {
        // States are made in order, so the endings stay sorted; an equal
        // text later in the order ends at the same state.
        if (endings_.empty() || endings_.back().state != current) endings_.push_back(Ending{current, order[k], kNone});
        continue;
      }
      // Still to be extended: it stays in the list, sharing with the kept
      // pattern before it the least of what lies between.
      order[kept] = order[k];
      shared[kept] = run;
      node[kept] = current;
      ++kept;
      run = UINT32_MAX;
    }
    order.resize(kept);
    shared.resize(kept);
    node.resize(kept);
    // Every state above this level has all its children now, and the first
    // child of this level's first state is the next state to be made.
    while (child_begin.size() <= level_start) child_begin.push_back(static_cast<std::uint32_t>(label_.size()));
    // The matches of the new states (their fallbacks are above them).
    auto ends = std::lower_bound(endings_.begin(), endings_.end(), level_start,
                                 [](const Ending& e, std::uint32_t s) { return e.state < s; });
    for (std::uint32_t s = level_start; s < label_.size(); ++s) {
      const std::uint32_t below = first_.get(fallback_.get(s));
      if (ends != endings_.end() && ends->state == s) {
        first_.push(s);
        ends->next = below;
        ++ends;
      } else {
        first_.push(below);
      }
    }
  }
  const std::uint32_t states = static_cast<std::uint32_t>(label_.size());
  while (child_begin.size() <= states) child_begin.push_back(states);
  endings_.shrink_to_fit();
  fallback_.shrink();
  first_.shrink();

  // Full rows for the first states: a missing move takes the fallback's.
  dense_ = static_cast<std::uint32_t>(
      std::min<std::size_t>(states, std::max<std::size_t>(1, dense_bytes / (classes_ * sizeof(std::uint32_t)))));
  table_.assign(static_cast<std::size_t>(dense_) * classes_, 0);
  for (std::uint32_t s = 0; s < dense_; ++s) {
    std::uint32_t* row = &table_[static_cast<std::size_t>(s) * classes_];
    if (s != 0) {
      const std::uint32_t* from = &table_[static_cast<std::size_t>(fallback_.get(s)) * classes_];
      std::copy(from, from + classes_, row);
    }
    for (std::uint32_t child = child_begin[s]; child < child_begin[s + 1]; ++child) row[label_[child] + 1] = child;
  }

  // The children's places, kept small.
  child_count_.resize(states);
  block_begin_.resize((states + 15) / 16);
  for (std::uint32_t s = 0; s < states; ++s) {
    if ((s & 15) == 0) block_begin_[s >> 4] = child_begin[s];
    const std::uint32_t n = child_begin[s + 1] - child_begin[s];
    child_count_[s] = static_cast<std::uint8_t>(std::min<std::uint32_t>(n, 255));
    if (n >= 255) many_children_.emplace_back(s, n);
  }
}

}  // namespace tarnel
