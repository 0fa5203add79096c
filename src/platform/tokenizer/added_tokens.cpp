/*
 * Finds added tokens in text. build stores the tokens, loads every non-empty pattern into a trie
 * keyed to its token index, and marks each pattern's first byte. cut scans the text and skips
 * positions whose byte starts no pattern. Each accepted match becomes a token cut, with the gap
 * before it as a plain stretch.
 */
#include "platform/tokenizer/added_tokens.hpp"

#include "platform/tokenizer/utf8.hpp"

namespace tarnel::tok {

void TokenMatcher::build(std::vector<AddedToken> tokens, std::vector<std::string> patterns) {
  tokens_ = std::move(tokens);
  std::vector<std::pair<std::string, uint32_t>> keys;
  for (size_t i = 0; i < patterns.size(); ++i) {
    // An empty pattern is skipped; it has no first byte to mark.
    if (patterns[i].empty()) continue;
    first_byte_[static_cast<unsigned char>(patterns[i][0])] = true;
    keys.emplace_back(patterns[i], static_cast<uint32_t>(i));
  }
  // Of two tokens with the same pattern the first one is matched.
  std::vector<std::pair<std::string, uint32_t>> unique;
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) unique.push_back(*it);
  trie_.build(std::move(unique));
}

namespace {

bool ends_with_word(std::string_view s) {
  if (s.empty()) return false;
  size_t n;
  return is_word_char(utf8_decode(s, utf8_prev(s, s.size()), &n));
}

bool starts_with_word(std::string_view s) {
  if (s.empty()) return false;
  size_t n;
  return is_word_char(utf8_decode(s, 0, &n));
}

}  // namespace

void TokenMatcher::cut(std::string_view text, std::vector<TokenCut>& out) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t done = 0;  // end of the last token taken
  size_t i = 0;
  while (i < text.size()) {
    if (!first_byte_[bytes[i]]) {
      ++i;
      continue;
    }
    size_t best_len = 0;
    uint32_t best = 0;
    // Each reported prefix overwrites the previous one, so the last one the trie reports for this
    // position is kept.
    trie_.prefixes(bytes + i, text.size() - i, [&](size_t len, uint32_t v) {
      best_len = len;
      best = v;
    });
    if (best_len == 0) {
      ++i;
      continue;
    }
    size_t start = i, stop = i + best_len;
    i = stop;  // the search goes on after the raw match in any case
    const AddedToken& t = tokens_[best];
    if (t.single_word) {
      bool word_before = start > 0 && ends_with_word(text.substr(0, start));
      bool word_after = stop < text.size() && starts_with_word(text.substr(stop));
      // A rejected single-word match stays inside the surrounding stretch and is not retried at a
      // shorter length.
      if (word_before || word_after) continue;
    }
    if (t.lstrip) {
      size_t s = start;
      while (s > 0) {
        size_t p = utf8_prev(text, s), n;
        if (!is_white_space(utf8_decode(text, p, &n))) break;
        s = p;
      }
      // Leading white space is swallowed, but never before done, so it cannot reach into the
      // previous token. With "a <x>" and done 0, start moves from 2 to 1, leaving the stretch
      // {0,1}.
      start = std::max(s, done);
    }
    if (t.rstrip) {
      while (stop < text.size()) {
        size_t n;
        if (!is_white_space(utf8_decode(text, stop, &n))) break;
        stop += n;
      }
    }
    if (done < start) out.push_back({done, start, -1});
    out.push_back({start, stop, static_cast<int64_t>(best)});
    done = stop;
  }
  if (done < text.size()) out.push_back({done, text.size(), -1});
}

}  // namespace tarnel::tok
