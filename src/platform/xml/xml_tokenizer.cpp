/*
 * Implements a pull tokenizer over a borrowed buffer. next() scans character data up to the next
 * "<" and hands each markup construct to markup(), which checks its form, moves pos_ past it and
 * returns one event whose views point into the input. Start tags push their name onto a chunked
 * byte stack, and end tags compare against its top and pop it, so wrong nesting fails at the end
 * tag. error() stores the first failure so later calls repeat it. Reference expansion is separate:
 * decode_references serves xml_unescape, xml_unescape_to and xml_check_references, writing in
 * place, to another buffer, or nowhere.
 */
#include "platform/xml/xml_tokenizer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/unicode/utf8.hpp"

namespace tarnel {
namespace {

// Any byte of 0x80 or above counts, so UTF-8 names pass byte by byte without being decoded;
// digits, "-" and "." are allowed only after the first byte.
bool is_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool is_name_char(unsigned char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The length test is written as a subtraction so it cannot overflow, which requires pos to be at
// most s.size().
bool starts_with_at(std::string_view s, std::size_t pos, std::string_view prefix) {
  return s.size() - pos >= prefix.size() && s.compare(pos, prefix.size(), prefix) == 0;
}

// Suffix of every tokenizer error message; decode_references shadows it with a lambda that adds
// its base offset.
std::string at(std::size_t offset) { return " at offset " + std::to_string(offset); }

// Admits tab, LF and CR among the control characters, and leaves out the surrogate block D800 to
// DFFF and the two code points FFFE and FFFF.
bool xml_char_allowed(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

}  // namespace

// "svg:rect" gives "rect" and "rect" stays as it is; "a:b:c" gives "b:c", because only the first
// colon splits.
std::string_view xml_local_name(std::string_view name) {
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Walks the list pair by pair. For ` id="x" class='y'` and name "class", the first name read is
// "id", whose value ends at its closing quote; scanning resumes there and finds "class", then
// answers y. The comparison is exact, so "xlink:href" never matches "href".
std::optional<std::string_view> xml_attribute(std::string_view attributes, std::string_view name) {
  // The tokenizer checked the form: blanks, a name, "=", a quoted value.
  std::size_t i = 0;
  const std::size_t n = attributes.size();
  for (;;) {
    while (i < n && is_xml_space(attributes[i])) ++i;
    if (i >= n) return std::nullopt;
    std::size_t name_end = i;
    while (name_end < n && is_name_char(static_cast<unsigned char>(attributes[name_end]))) ++name_end;
    std::string_view found = attributes.substr(i, name_end - i);
    // The value starts at the first quote after the name; the blanks and "=" before it are skipped
    // unchecked.
    std::size_t q = attributes.find_first_of("\"'", name_end);
    if (found.empty() || q == std::string_view::npos) return std::nullopt;
    std::size_t close = attributes.find(attributes[q], q + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // The value is raw: references in it are not expanded.
    if (found == name) return attributes.substr(q + 1, close - q - 1);
    // Resuming after the closing quote keeps text inside a value from being taken as an attribute
    // name.
    i = close + 1;
  }
}

namespace {

// The one decoder behind the three forms: writes to `dest` when it is given.
// Plain runs move forward with memmove: the destination may overlap the
// source as long as it does not lie after it.
Result<std::size_t> decode_references(std::string_view raw, char* dest, std::size_t base) {
  // Offsets are measured within raw; base turns them into document offsets.
  auto at = [base](std::size_t offset) { return " at offset " + std::to_string(base + offset); };
  std::size_t w = 0;
  // put always counts but copies only when dest is given, so a null dest yields the decoded length
  // alone. With dest equal to raw.data(), w never passes i, because each reference decodes to
  // fewer bytes than it occupies ("&amp;" is five bytes and gives one), so memmove never
  // overwrites unread input.
  auto put = [&](const char* data, std::size_t n) {
    if (dest != nullptr && n > 0) std::memmove(dest + w, data, n);
    w += n;
  };
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      put(raw.data() + i, raw.size() - i);
      break;
    }
    put(raw.data() + i, amp - i);
    // The first ";" after the "&" ends the reference, so "a & b;" fails as the unknown entity "&
    // b".
    std::size_t semi = raw.find(';', amp + 1);
    if (semi == std::string_view::npos) return fail("unterminated reference" + at(amp));
    std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    char one = 0;
    if (ref == "amp") {
      one = '&';
    } else if (ref == "lt") {
      one = '<';
    } else if (ref == "gt") {
      one = '>';
    } else if (ref == "quot") {
      one = '"';
    } else if (ref == "apos") {
      one = '\'';
    } else if (ref.size() >= 2 && ref[0] == '#') {
      // Only a lowercase "x" marks hexadecimal; in "&#X41;" the "X" is not a digit, so it is
      // malformed.
      bool hex = ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty()) return fail("malformed character reference" + at(amp));
      std::uint32_t cp = 0;
      for (char c : digits) {
        unsigned v;
        if (c >= '0' && c <= '9') {
          v = static_cast<unsigned>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
          v = static_cast<unsigned>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
          v = static_cast<unsigned>(c - 'A' + 10);
        } else {
          return fail("malformed character reference" + at(amp));
        }
        cp = cp * (hex ? 16 : 10) + v;
        // Checked after each digit, so cp stays at most 0x10FFFF before the next multiply and
        // cannot overflow 32 bits. "&#1114112;" reaches 0x110000 and fails.
        if (cp > 0x10FFFF) return fail("character reference out of range" + at(amp));
      }
      // For example "&#0;" and "&#xD800;" are refused here.
      if (!xml_char_allowed(cp)) return fail("character reference not allowed" + at(amp));
      // An allowed XML character; its UTF-8 form is never longer than the
      // reference ("&#9;" is four bytes, a four-byte character needs five
      // digits at least).
      std::string utf8;
      append_utf8(utf8, static_cast<char32_t>(cp));
      put(utf8.data(), utf8.size());
    } else {
      return fail("unknown entity &" + std::string(ref) + ";" + at(amp));
    }
    // one stays 0 for character references, which were already written above; none of the five
    // named forms maps to NUL.
    if (one != 0) put(&one, 1);
    i = semi + 1;
  }
  return w;
}

}  // namespace

Result<std::string> xml_unescape(std::string_view raw) {
  // Decodes in place in a copy; the result never grows, so the copy's buffer is large enough.
  std::string out(raw);
  auto n = decode_references(out, out.data(), 0);
  if (!n) return n.take_error();
  // Drops the leftover tail of the original bytes after the decoded text.
  out.resize(*n);
  return out;
}

Result<std::size_t> xml_unescape_to(std::string_view raw, char* dest, std::size_t base) {
  return decode_references(raw, dest, base);
}

Status xml_check_references(std::string_view raw, std::size_t base) {
  auto n = decode_references(raw, nullptr, base);
  if (!n) return fail(n.error());
  return {};
}

// Stores the name followed by its length, highest 7-bit group first. Only the first length byte
// lacks the high bit, so a reader working back from the end stops there. For a 200-byte name the
// groups are 72 and 1, written as 0x01 and then 0xC8.
void XmlTokenizer::push_open(std::string_view name) {
  constexpr std::size_t kChunk = 64 * 1024;
  // Low group last, so that a reader from the end meets it first; every byte
  // but the first written carries the high bit.
  char groups[10];
  // Ten 7-bit groups cover 70 bits, enough for any 64-bit size.
  int count = 0;
  std::size_t n = name.size();
  do {
    groups[count++] = static_cast<char>(n & 0x7F);
    n >>= 7;
  } while (n != 0);
  const std::size_t record = name.size() + static_cast<std::size_t>(count);
  // A new chunk is opened when the record would exceed the current capacity, so a chunk string
  // never reallocates and no record is split across two chunks; a name longer than 64 KiB gets a
  // chunk of its own size.
  if (open_.empty() || open_.back().size() + record > open_.back().capacity()) {
    open_.emplace_back();
    open_.back().reserve(std::max(kChunk, record));
  }
  std::string& chunk = open_.back();
  chunk.append(name);
  for (int k = count - 1; k >= 0; --k) {
    char b = groups[k];
    if (k != count - 1) b = static_cast<char>(b | 0x80);
    chunk.push_back(b);
  }
  ++depth_;
}

namespace {

// The length stored at the end of `stack` and the bytes it took.
std::pair<std::size_t, std::size_t> stored_length(std::string_view stack) {
  std::size_t n = 0, bytes = 0;
  int shift = 0;
  for (;;) {
    auto b = static_cast<unsigned char>(stack[stack.size() - 1 - bytes]);
    n |= static_cast<std::size_t>(b & 0x7F) << shift;
    ++bytes;
    shift += 7;
    if ((b & 0x80) == 0) break;
  }
  return {n, bytes};
}

}  // namespace

// Requires depth_ > 0; because pop_open drops emptied chunks, the last chunk then always ends with
// the innermost record.
std::string_view XmlTokenizer::innermost_open() const {
  const std::string& chunk = open_.back();
  auto [n, bytes] = stored_length(chunk);
  return std::string_view(chunk).substr(chunk.size() - bytes - n, n);
}

void XmlTokenizer::pop_open() {
  std::string& chunk = open_.back();
  auto [n, bytes] = stored_length(chunk);
  chunk.resize(chunk.size() - bytes - n);
  // Dropping the empty chunk keeps innermost_open's assumption that the last chunk holds a record.
  if (chunk.empty()) open_.pop_back();
  --depth_;
}

XmlTokenizer::XmlTokenizer(std::string_view input, XmlOptions options)
    : in_(input), options_(options) {}

// Sets done_ and keeps the message, so every later next() call answers the same failure.
Result<XmlEvent> XmlTokenizer::error(std::string message) {
  done_ = true;
  error_ = message;
  return fail(std::move(message));
}

Result<XmlEvent> XmlTokenizer::next() {
  if (done_) {
    if (!error_.empty()) return fail(error_);
    return XmlEvent{XmlEventKind::End, {}, {}, in_.size(), {}};
  }
  for (;;) {
    // The End event's offset is the input length.
    if (pos_ >= in_.size()) {
      done_ = true;
      return XmlEvent{XmlEventKind::End, {}, {}, in_.size(), {}};
    }
    if (in_[pos_] == '<') return markup();
    std::size_t start = pos_;
    // Character data runs to the next "<" or to the end of the input; references in it are not
    // checked here.
    std::size_t end = in_.find('<', pos_);
    if (end == std::string_view::npos) end = in_.size();
    pos_ = end;
    if (options_.trim_text) {
      while (start < end && is_xml_space(in_[start])) ++start;
      while (end > start && is_xml_space(in_[end - 1])) --end;
      // A piece holding only white space is skipped, so "<a>\n  <b/>" gives no Text event between
      // the tags.
      if (start == end) continue;
    }
    return XmlEvent{XmlEventKind::Text, {}, in_.substr(start, end - start), start, {}};
  }
}

Result<XmlEvent> XmlTokenizer::markup() {
  const std::size_t open = pos_;
  const std::size_t n = in_.size();
  // Answers an empty view when the first byte cannot start a name, and every caller tests for
  // that.
  auto read_name = [&](std::size_t from) {
    std::size_t i = from;
    if (i < n && is_name_start(static_cast<unsigned char>(in_[i]))) {
      ++i;
      while (i < n && is_name_char(static_cast<unsigned char>(in_[i]))) ++i;
    }
    return in_.substr(from, i - from);
  };
  auto skip_space = [&](std::size_t i) {
    while (i < n && is_xml_space(in_[i])) ++i;
    return i;
  };

  if (starts_with_at(in_, open, "<!--")) {
    std::size_t close = in_.find("-->", open + 4);
    if (close == std::string_view::npos) return error("unterminated comment" + at(open));
    pos_ = close + 3;
    // The offset points at the content, just after "<!--".
    return XmlEvent{XmlEventKind::Comment, {}, in_.substr(open + 4, close - open - 4), open + 4, {}};
  }
  if (starts_with_at(in_, open, "<![CDATA[")) {
    std::size_t close = in_.find("]]>", open + 9);
    if (close == std::string_view::npos) return error("unterminated CDATA section" + at(open));
    pos_ = close + 3;
    return XmlEvent{XmlEventKind::CData, {}, in_.substr(open + 9, close - open - 9), open + 9, {}};
  }
  if (starts_with_at(in_, open, "<!DOCTYPE")) {
    // Skipped whole: quoted literals, comments and the internal subset are
    // stepped over so that a ">" inside them does not end it.
    std::size_t i = open + 9;
    // Outside brackets a ">" ends the declaration; inside them it does not. Quoted literals are
    // stepped over in both places, and comments only inside the subset. An unclosed quote or
    // comment ends the scan with an error.
    bool subset = false;
    while (i < n) {
      char c = in_[i];
      if (c == '"' || c == '\'') {
        std::size_t q = in_.find(c, i + 1);
        if (q == std::string_view::npos) break;
        i = q + 1;
      } else if (subset && starts_with_at(in_, i, "<!--")) {
        std::size_t q = in_.find("-->", i + 4);
        if (q == std::string_view::npos) break;
        i = q + 3;
      } else if (c == '[') {
        subset = true, ++i;
      } else if (c == ']') {
        subset = false, ++i;
      } else if (c == '>' && !subset) {
        pos_ = i + 1;
        return XmlEvent{XmlEventKind::Doctype, {}, {}, open, {}};
      } else {
        ++i;
      }
    }
    return error("unterminated document type declaration" + at(open));
  }
  // Any other "<!" form, such as a declaration outside a document type, is refused.
  if (starts_with_at(in_, open, "<!")) return error("invalid markup" + at(open));
  if (starts_with_at(in_, open, "<?")) {
    std::string_view target = read_name(open + 2);
    if (target.empty()) return error("invalid processing instruction" + at(open));
    // The search starts after the target, so "<?x?>" closes correctly.
    std::size_t close = in_.find("?>", open + 2 + target.size());
    if (close == std::string_view::npos) return error("unterminated processing instruction" + at(open));
    pos_ = close + 2;
    // Only the exact lowercase target "xml" is the declaration; "xml-stylesheet" reads as one name
    // and is an instruction.
    XmlEventKind kind = target == "xml" ? XmlEventKind::Declaration : XmlEventKind::Instruction;
    return XmlEvent{kind, target, {}, open, {}};
  }
  if (starts_with_at(in_, open, "</")) {
    std::string_view name = read_name(open + 2);
    if (name.empty()) return error("invalid end tag" + at(open));
    // Blanks are allowed between the name and ">", and nothing else is.
    std::size_t i = skip_space(open + 2 + name.size());
    if (i >= n || in_[i] != '>') return error("invalid end tag </" + std::string(name) + ">" + at(open));
    // Tested before innermost_open(), which needs a non-empty stack.
    if (depth_ == 0) return error("Unexpected closing tag </" + std::string(name) + ">" + at(open));
    if (innermost_open() != name) {
      return error("Expecting </" + std::string(innermost_open()) + "> found </" + std::string(name) + ">");
    }
    pop_open();
    pos_ = i + 1;
    return XmlEvent{XmlEventKind::EndTag, name, {}, open, {}};
  }

  std::string_view name = read_name(open + 1);
  if (name.empty()) return error("invalid start tag" + at(open));
  std::size_t i = open + 1 + name.size();
  for (;;) {
    std::size_t after = skip_space(i);
    // Each attribute must follow white space, so `<a x="1"y="2">` fails.
    bool spaced = after > i;
    i = after;
    if (i >= n) return error("unterminated tag <" + std::string(name) + ">" + at(open));
    // The attributes view runs from just after the name to the "/" or ">", leading blanks
    // included.
    const std::size_t after_name = open + 1 + name.size();
    if (in_[i] == '>') {
      pos_ = i + 1;
      // Only a start tag pushes; an empty-element tag has no end tag to pop it.
      push_open(name);
      return XmlEvent{XmlEventKind::StartTag, name, {}, open, in_.substr(after_name, i - after_name)};
    }
    if (in_[i] == '/') {
      if (i + 1 >= n || in_[i + 1] != '>') return error("invalid empty-element tag" + at(open));
      pos_ = i + 2;
      return XmlEvent{XmlEventKind::EmptyTag, name, {}, open, in_.substr(after_name, i - after_name)};
    }
    std::string_view attribute = read_name(i);
    if (attribute.empty() || !spaced) return error("invalid attribute in <" + std::string(name) + ">" + at(i));
    i = skip_space(i + attribute.size());
    if (i >= n || in_[i] != '=') return error("attribute without value" + at(i));
    i = skip_space(i + 1);
    if (i >= n || (in_[i] != '"' && in_[i] != '\'')) return error("unquoted attribute value" + at(i));
    // The value ends at the next quote of the same kind, so the other kind may appear inside it.
    std::size_t close = in_.find(in_[i], i + 1);
    if (close == std::string_view::npos) return error("unterminated attribute value" + at(i));
    // A "<" in a value is refused; an "&" is left for xml_unescape to check.
    if (in_.substr(i + 1, close - i - 1).find('<') != std::string_view::npos) {
      return error("\"<\" in attribute value" + at(i));
    }
    i = close + 1;
  }
}

}  // namespace tarnel
