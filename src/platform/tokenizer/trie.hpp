// A read-only byte trie for prefix searches over many keys (the vocabulary,
// the added tokens). Children of a node lie side by side, sorted by byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::tok {

class Trie {
 public:
  // Keys with their values; empty keys are ignored, and of equal keys the
  // last one's value is kept.
  void build(std::vector<std::pair<std::string, uint32_t>> entries);

  // Calls f(length, value) for every key that is a prefix of [p, p + n),
  // shortest first.
  template <class F>
  void prefixes(const unsigned char* p, size_t n, F&& f) const {
    if (n == 0) return;
    uint32_t node = root_[p[0]];
    for (size_t i = 0;;) {
      if (node == kNone) return;
      const Node& nd = nodes_[node];
      if (nd.has_value) f(i + 1, nd.value);
      if (++i == n || nd.count == 0) return;
      node = child(nd, p[i]);
    }
  }

  bool empty() const { return nodes_.empty(); }

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  struct Node {
    uint32_t first = 0;  // index of the first child
    uint32_t value = 0;
    uint16_t count = 0;  // number of children
    bool has_value = false;
  };

  uint32_t child(const Node& nd, unsigned char c) const {
    const unsigned char* l = labels_.data() + nd.first;
    if (nd.count <= 8) {
      for (uint32_t k = 0; k < nd.count; ++k)
        if (l[k] == c) return nd.first + k;
      return kNone;
    }
    uint32_t lo = 0, hi = nd.count;
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      if (l[mid] < c) lo = mid + 1; else hi = mid;
    }
    return lo < nd.count && l[lo] == c ? nd.first + lo : kNone;
  }

  std::vector<Node> nodes_;
  std::vector<unsigned char> labels_;  // label of each node
  std::array<uint32_t, 256> root_{};
};

}  // namespace tarnel::tok
