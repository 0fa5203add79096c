/*
 * Builds a byte trie in breadth-first order. The children of each node lie next to each other in
 * nodes_, from `first` for `count` entries, and labels_ gives each node's byte. root_ maps a first
 * byte straight to its node, or to kNone. Empty keys are dropped, and for equal keys the last
 * value wins.
 */
#include "platform/tokenizer/trie.hpp"

#include <algorithm>

namespace tarnel::tok {

// For [("ab",1),("a",2),("ab",3)], the stable sort keeps "a"→2 and the later "ab"→3.
void Trie::build(std::vector<std::pair<std::string, uint32_t>> entries) {
  // Keep the last value of equal keys: stable sort, then keep the last of a run.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, uint32_t>> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].first.empty()) continue;
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    keys.push_back(std::move(entries[i]));
  }
  nodes_.clear();
  labels_.clear();
  root_.fill(kNone);

  struct Task {
    uint32_t node;
    size_t lo, hi, depth;  // keys [lo, hi) share the node's prefix of `depth` bytes
  };
  std::vector<Task> tasks;
  auto add_children = [&](size_t lo, size_t hi, size_t depth, uint32_t* first, uint16_t* count) {
    *first = static_cast<uint32_t>(nodes_.size());
    uint16_t n = 0;
    size_t i = lo;
    while (i < hi) {
      unsigned char c = static_cast<unsigned char>(keys[i].first[depth]);
      size_t j = i + 1;
      while (j < hi && static_cast<unsigned char>(keys[j].first[depth]) == c) ++j;
      uint32_t id = static_cast<uint32_t>(nodes_.size());
      nodes_.emplace_back();
      labels_.push_back(c);
      tasks.push_back({id, i, j, depth + 1});
      ++n;
      i = j;
    }
    *count = n;
  };
  uint32_t root_first;
  uint16_t root_count;
  add_children(0, keys.size(), 0, &root_first, &root_count);
  for (uint32_t k = 0; k < root_count; ++k) root_[labels_[root_first + k]] = root_first + k;

  for (size_t t = 0; t < tasks.size(); ++t) {
    Task task = tasks[t];
    size_t lo = task.lo;
    if (keys[lo].first.size() == task.depth) {
      nodes_[task.node].has_value = true;
      nodes_[task.node].value = keys[lo].second;
      ++lo;
    }
    uint32_t first;
    uint16_t count;
    add_children(lo, task.hi, task.depth, &first, &count);
    nodes_[task.node].first = first;
    nodes_[task.node].count = count;
  }
}

}  // namespace tarnel::tok
