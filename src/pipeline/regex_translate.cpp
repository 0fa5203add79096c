#include "pipeline/regex_translate.hpp"

#include <optional>
#include <vector>

namespace tarnel {

namespace {

constexpr std::string_view WORD_ITEMS = "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}";
constexpr std::string_view WHITE_SPACE = "\\p{White_Space}";
constexpr std::string_view NOT_WHITE_SPACE = "\\P{White_Space}";
constexpr std::string_view DIGIT_START = "(?=[0-9\\x{80}-\\x{10FFFF}])";

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

// The offset just past the class that starts at p[i] == '['.
std::size_t class_end(std::string_view p, std::size_t i) {
  std::size_t j = i + 1;
  if (j < p.size() && p[j] == '^') ++j;
  if (j < p.size() && p[j] == ']') ++j;
  while (j < p.size() && p[j] != ']') j += (p[j] == '\\' && j + 1 < p.size()) ? 2 : 1;
  return j < p.size() ? j + 1 : p.size();
}

// The offset just past the group that starts at p[i] == '('.
std::size_t group_end(std::string_view p, std::size_t i) {
  int depth = 0;
  std::size_t j = i;
  while (j < p.size()) {
    const char c = p[j];
    if (c == '\\') {
      j += 2;
    } else if (c == '[') {
      j = class_end(p, j);
    } else {
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return j + 1;
      ++j;
    }
  }
  return p.size();
}

// True when the quantifier at p[j] (if any) allows zero repetitions.
bool optional_quantifier(std::string_view p, std::size_t j) {
  if (j >= p.size()) return false;
  if (p[j] == '?' || p[j] == '*') return true;
  if (p[j] == '{') return j + 1 < p.size() && (p[j + 1] == '0' || p[j + 1] == ',');
  return false;
}

// A class that holds only ASCII letters and digits, single or as ranges
// within one kind, and \d: every member is a word character.
bool class_of_word_chars(std::string_view cls) {
  std::size_t j = 1;
  if (j < cls.size() && cls[j] == '^') return false;
  const std::size_t end = cls.size() - 1;
  while (j < end) {
    if (cls[j] == '\\') {
      if (j + 1 < end && cls[j + 1] == 'd') {
        j += 2;
        continue;
      }
      return false;
    }
    if (!is_ascii_alnum(cls[j])) return false;
    if (j + 2 < end && cls[j + 1] == '-') {
      const char a = cls[j], b = cls[j + 2];
      const bool same_kind = (a >= 'a' && b <= 'z') || (a >= 'A' && b <= 'Z') || (a >= '0' && b <= '9');
      if (!is_ascii_alnum(b) || !same_kind || a > b) return false;
      j += 3;
      continue;
    }
    ++j;
  }
  return true;
}

// The items that can start a match of the sequence at p[i] (one per
// alternative of a leading group), or nothing when that is not plain to see:
// an optional item, an empty alternative, an anchor, an assertion or a
// construct not analysed here.
struct FirstItems {
  std::vector<std::string_view> items;
  bool all_word_chars = true;
};

// The offset just past the quantifier at p[j], if any (with a lazy or
// possessive mark).
std::size_t quantifier_end(std::string_view p, std::size_t j) {
  if (j >= p.size()) return j;
  if (p[j] == '?' || p[j] == '*' || p[j] == '+') {
    ++j;
  } else if (p[j] == '{') {
    const std::size_t close = p.find('}', j);
    if (close == std::string_view::npos) return j;
    j = close + 1;
  } else {
    return j;
  }
  if (j < p.size() && (p[j] == '?' || p[j] == '+')) ++j;
  return j;
}

std::optional<FirstItems> first_items(std::string_view p, std::size_t i, std::size_t end);

// The first items of the single item at p[i]; `next` gets the offset just
// past it (before its quantifier).
std::optional<FirstItems> item_first(std::string_view p, std::size_t i, std::size_t end, std::size_t& next) {
  const char c = p[i];
  FirstItems out;
  if (c == '(') {
    std::size_t body = i + 1;
    if (body < end && p[body] == '?') {
      if (body + 1 < end && p[body + 1] == ':') {
        body += 2;
      } else {
        return std::nullopt;
      }
    }
    next = group_end(p, i);
    if (next > end) return std::nullopt;
    const std::size_t close = next - 1;
    // Each top-level alternative in turn.
    std::size_t alt = body;
    std::size_t j = body;
    while (j <= close) {
      if (j == close || p[j] == '|') {
        const auto sub = first_items(p, alt, j);
        if (!sub) return std::nullopt;
        out.items.insert(out.items.end(), sub->items.begin(), sub->items.end());
        out.all_word_chars = out.all_word_chars && sub->all_word_chars;
        alt = j + 1;
        ++j;
      } else if (p[j] == '\\') {
        j += 2;
      } else if (p[j] == '[') {
        j = class_end(p, j);
      } else if (p[j] == '(') {
        j = group_end(p, j);
      } else {
        ++j;
      }
    }
    return out;
  }
  if (c == '[') {
    next = class_end(p, i);
    out.all_word_chars = class_of_word_chars(p.substr(i, next - i));
  } else if (c == '\\') {
    if (i + 1 >= end) return std::nullopt;
    const char e = p[i + 1];
    if (e == 'd') {
      out.all_word_chars = true;
    } else if (!is_ascii_alnum(e) && static_cast<unsigned char>(e) < 0x80) {
      out.all_word_chars = false;  // an escaped punctuation character
    } else {
      return std::nullopt;
    }
    next = i + 2;
  } else if (c == '^' || c == '$' || c == '|' || c == ')' || c == '.' || c == '*' || c == '+' || c == '?' ||
             c == '{') {
    return std::nullopt;
  } else {
    next = i + utf8_length(static_cast<unsigned char>(c));
    out.all_word_chars = is_ascii_alnum(c);
  }
  out.items.push_back(p.substr(i, next - i));
  return out;
}

// The first items of the sequence p[i, end): those of each leading optional
// item and of the first item that must match.
std::optional<FirstItems> first_items(std::string_view p, std::size_t i, std::size_t end) {
  FirstItems out;
  while (i < end) {
    std::size_t next = i;
    const auto item = item_first(p, i, end, next);
    if (!item) return std::nullopt;
    out.items.insert(out.items.end(), item->items.begin(), item->items.end());
    out.all_word_chars = out.all_word_chars && item->all_word_chars;
    if (!optional_quantifier(p, next)) return out;
    i = quantifier_end(p, next);
  }
  return std::nullopt;  // every item optional: the sequence can be empty
}

std::string word_class() { return "[" + std::string(WORD_ITEMS) + "]"; }

std::string full_boundary(bool at_boundary) {
  const std::string w = word_class();
  if (at_boundary) return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
  return "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
}

std::string translate(std::string_view pattern, bool analyse, bool ascii_digits);

std::string boundary_before(std::string_view pattern, std::size_t next, bool ascii_digits) {
  const auto first = first_items(pattern, next, pattern.size());
  if (!first) return full_boundary(true);
  std::string hint = "(?=";
  bool digit_item = false;
  for (std::size_t k = 0; k < first->items.size(); ++k) {
    if (k > 0) hint += '|';
    hint += translate(first->items[k], false, ascii_digits);
    digit_item = digit_item || first->items[k] == "\\d";
  }
  hint += ')';
  // The engine finds no start bytes for a Unicode \d. Every decimal digit is
  // an ASCII digit or a non-ASCII character, so this wider look-ahead, also
  // implied by the items, lets it skip to those bytes.
  if (digit_item && !ascii_digits) hint = std::string(DIGIT_START) + hint;
  if (first->all_word_chars) return hint + "(?<!" + word_class() + ")";
  return hint + full_boundary(true);
}

std::string translate(std::string_view pattern, bool analyse, bool ascii_digits) {
  std::string out;
  out.reserve(pattern.size() * 2);
  bool in_class = false;
  std::size_t i = 0;
  const std::size_t n = pattern.size();
  while (i < n) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < n) {
      const char e = pattern[i + 1];
      i += 2;
      switch (e) {
        case 's':
          out += WHITE_SPACE;
          continue;
        case 'S':
          out += NOT_WHITE_SPACE;
          continue;
        case 'd':
          if (ascii_digits) {
            out += in_class ? "0-9" : "[0-9]";
            continue;
          }
          break;
        case 'w':
          out += in_class ? std::string(WORD_ITEMS) : word_class();
          continue;
        case 'W':
          if (!in_class) {
            out += "[^" + std::string(WORD_ITEMS) + "]";
            continue;
          }
          break;
        case 'b':
          if (!in_class) {
            out += analyse ? boundary_before(pattern, i, ascii_digits) : full_boundary(true);
            continue;
          }
          break;
        case 'B':
          if (!in_class) {
            out += full_boundary(false);
            continue;
          }
          break;
        default:
          break;
      }
      out += c;
      out += e;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out += c;
      ++i;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      ++i;
      // A "]" first in a class (after an optional "^") is a literal.
      if (i < n && pattern[i] == '^') out += pattern[i++];
      if (i < n && pattern[i] == ']') out += pattern[i++];
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

std::string unicode_word_class() { return word_class(); }

std::string translate_pattern(std::string_view pattern) { return translate(pattern, true, false); }

std::string translate_pattern_reference(std::string_view pattern) { return translate(pattern, false, false); }

std::string translate_pattern_ascii_digits(std::string_view pattern) { return translate(pattern, true, true); }

}  // namespace tarnel
