/*
 * Loads and applies a precompiled character map. from_base64 decodes the blob, splits it into trie
 * units and replacement strings, and opens one grapheme break iterator. lookup walks the trie byte
 * by byte. normalize splits a piece into graphemes and rewrites the mapped ones through
 * replace_chars, which records one change entry per output character. Those entries reach
 * transform only when something was replaced.
 */
#include "platform/tokenizer/charsmap.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <cstring>

#include "platform/tokenizer/utf8.hpp"

namespace tarnel::tok {

std::optional<std::string> base64_decode(std::string_view b64) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!b64.empty() && b64.back() == '=') b64.remove_suffix(1);
  std::string out;
  out.reserve(b64.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : b64) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Each character adds six bits, and a byte is emitted whenever eight are held. Four characters
    // give three bytes; two give one byte plus four spare bits; one or five characters leave six
    // bits and are rejected below.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (bits >= 6) return std::nullopt;  // a lone trailing character
  return out;
}

Result<std::shared_ptr<const CharsMap>> CharsMap::from_base64(std::string_view b64) {
  auto blob = base64_decode(b64);
  if (!blob) return fail("Precompiled charsmap is not valid base64");
  if (blob->size() < 4) return fail("Precompiled charsmap is too short");
  uint32_t trie_bytes;
  std::memcpy(&trie_bytes, blob->data(), 4);  // little-endian on every supported host
  // The header counts trie bytes: with 8, the trie is two units and the strings start at byte 12.
  size_t units = trie_bytes / 4;
  // The subtraction cannot wrap, because the size is at least 4 here.
  if (units * 4 > blob->size() - 4) return fail("Precompiled charsmap trie is larger than the map");
  auto map = std::make_shared<CharsMap>();
  map->units_.resize(units);
  if (units) std::memcpy(map->units_.data(), blob->data() + 4, units * 4);
  map->strings_ = blob->substr(4 + units * 4);
  if (!is_valid_utf8(map->strings_)) return fail("Precompiled charsmap strings are not valid UTF-8");
  UErrorCode st = U_ZERO_ERROR;
  UBreakIterator* bi = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &st);
  if (U_FAILURE(st)) return fail(std::string("grapheme segmentation unavailable: ") + u_errorName(st));
  map->graphemes_.reset(bi, ubrk_close);
  return std::shared_ptr<const CharsMap>(std::move(map));
}

std::optional<std::string_view> CharsMap::lookup(std::string_view chunk) const {
  // Double-array unit: bit 8 says a leaf follows; the offset to the children
  // is in the bits above 10, scaled by bit 9; the label is the low byte (bit
  // 31 set on leaf units so that no byte matches them).
  auto offset = [](uint32_t u) { return (u >> 10) << ((u & (1u << 9)) >> 6); };
  auto label = [](uint32_t u) { return u & ((1u << 31) | 0xFF); };
  auto has_leaf = [](uint32_t u) { return ((u >> 8) & 1) == 1; };
  if (units_.empty()) return std::nullopt;
  // Starts at the root's offset. Each byte is XORed into the position, the unit there must carry
  // that byte as its label, and its offset is XORed in to reach the children. A unit with bit 9
  // set and 3 above bit 10 has offset 3 << 8 = 768.
  size_t pos = offset(units_[0]);
  for (char ch : chunk) {
    auto c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    pos ^= c;
    if (pos >= units_.size()) return std::nullopt;
    uint32_t u = units_[pos];
    if (label(u) != c) return std::nullopt;
    pos ^= offset(u);
    if (pos >= units_.size()) return std::nullopt;
    // The first leaf reached returns, so the shortest mapped prefix wins. The low 31 bits of the
    // next unit are the replacement's start in strings_, read up to the next NUL or to the end.
    if (has_leaf(u)) {
      size_t at = units_[pos] & 0x7FFFFFFFu;
      if (at > strings_.size()) return std::nullopt;
      size_t end = strings_.find('\0', at);
      if (end == std::string::npos) end = strings_.size();
      return std::string_view(strings_).substr(at, end - at);
    }
  }
  return std::nullopt;
}

namespace {

// Appends the changes that put `repl` in place of `old_chars` characters.
void replace_chars(std::vector<CharChange>& changes, size_t old_chars, std::string_view repl) {
  // Every output character gets a zero change. When the replacement is longer, the last diff
  // entries are each marked as one inserted character; one character mapped to three reads 0, 1,
  // 1. Two characters mapped to one give the single entry -1.
  size_t new_chars = 0;
  for (size_t i = 0; i < repl.size();) {
    size_t n;
    char32_t c = utf8_decode(repl, i, &n);
    changes.push_back({c, 0});
    ++new_chars;
    i += n;
  }
  long diff = static_cast<long>(new_chars) - static_cast<long>(old_chars);
  if (diff > 0) {
    for (long k = 0; k < diff; ++k) changes[changes.size() - 1 - k].change = 1;
  } else if (diff < 0 && !changes.empty()) {
    // The removal goes on the last change so far, even one of an earlier
    // grapheme, as the reference normalizer does.
    changes.back().change += static_cast<int>(diff);
  }
}

size_t count_chars(std::string_view s) {
  size_t n = 0;
  // Counts every byte that is not a 10xxxxxx continuation byte, which is one per character.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

Status CharsMap::normalize(Piece& p) const {
  const std::string_view text = p.text;
  if (text.empty()) return {};
  std::vector<CharChange> changes;
  bool modified = false;

  auto per_char = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end;) {
      size_t n;
      char32_t c = utf8_decode(text, i, &n);
      if (auto r = lookup(text.substr(i, n))) {
        modified = true;
        replace_chars(changes, 1, *r);
      } else {
        changes.push_back({c, 0});
      }
      i += n;
    }
  };
  auto grapheme = [&](size_t begin, size_t end) {
    if (end - begin < 6) {
      std::string_view g = text.substr(begin, end - begin);
      if (auto r = lookup(g)) {
        modified = true;
        replace_chars(changes, count_chars(g), *r);
        return;
      }
    }
    per_char(begin, end);
  };

  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) {
    // Between two ASCII characters the only grapheme join is CR LF.
    for (size_t i = 0; i < text.size();) {
      size_t n = (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      grapheme(i, i + n);
      i += n;
    }
  } else {
    UErrorCode st = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &st);
    // ICU calls given a failing status do nothing, so an error from opening the text passes
    // through the clone and setUText, and one check covers all three steps.
    UBreakIterator* bi = ubrk_clone(graphemes_.get(), &st);
    if (U_SUCCESS(st)) ubrk_setUText(bi, ut, &st);
    if (U_FAILURE(st)) {
      if (bi) ubrk_close(bi);
      if (ut) utext_close(ut);
      return fail(std::string("grapheme segmentation failed: ") + u_errorName(st));
    }
    int32_t begin = ubrk_first(bi);
    // Each pair of consecutive boundaries is one grapheme, given as byte offsets because the text
    // was opened as UTF-8.
    for (int32_t end = ubrk_next(bi); end != UBRK_DONE; begin = end, end = ubrk_next(bi)) {
      grapheme(static_cast<size_t>(begin), static_cast<size_t>(end));
    }
    ubrk_close(bi);
    utext_close(ut);
  }
  // A piece with no mapped grapheme is left untouched.
  if (modified) transform(p, changes, 0);
  return {};
}

}  // namespace tarnel::tok
