/*
 * Writes JSON text by the rules in json_write.hpp. json_append_string copies runs of printable
 * ASCII at once, escapes the rest, and checks each non-ASCII sequence with utf8_sequence, writing
 * U+FFFD for an invalid subpart. utf8_lossy applies the same check without escaping.
 * json_append_double takes the shortest round-trip digits from std::to_chars and lays them out in
 * fixed or exponent form. JsonWriter places commas in before_value from first_ and after_key_, and
 * json_dump recurses over a parsed value with the same helpers.
 */
#include "platform/base/json_write.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tarnel {
namespace {

// Shortest round-trip digits of a finite, non-negative value and the
// position of the decimal point relative to the first digit: value is
// 0.DIGITS * 10^point.
struct Digits {
  char digits[32];
  int len = 0;
  int point = 0;
};

Digits shortest_digits(double v) {
  char buf[64];
  // Scientific to_chars with no precision gives the shortest round-trip digits. For 1.5e-7 the
  // text "1.5e-07" yields digits "15", exponent -7, and point -6.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  Digits d;
  const char* p = buf;
  const char* end = res.ptr;
  while (p < end && *p != 'e') {
    if (*p != '.') d.digits[d.len++] = *p;
    ++p;
  }
  int exp = 0;
  // A leading '+' is skipped because from_chars does not accept one; a '-' sign is parsed.
  if (p < end) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp);
  d.point = exp + 1;
  return d;
}

void append_zeros(std::string& out, int n) { out.append(static_cast<std::size_t>(n), '0'); }

void append_u8_hex_escape(std::string& out, unsigned char c) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += "\\u00";
  out += HEX[c >> 4];
  out += HEX[c & 15];
}

// Length of the well-formed UTF-8 sequence at text[i], or 0 with `bad` set to
// the length of the maximal invalid subpart.
std::size_t utf8_sequence(const unsigned char* s, std::size_t n, std::size_t i, std::size_t& bad) {
  const unsigned char b0 = s[i];
  std::size_t need;
  // lo and hi bound the second byte only; after it they reset to 80–BF. E0 needs A0–BF (no
  // overlong forms), ED stops at 9F (no surrogates), F0 needs 90–BF, and F4 stops at 8F (nothing
  // past U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b0 >= 0xE1 && b0 <= 0xEF) {
    need = 2;
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    // The bytes 80–BF, C0, C1 and F5–FF are each one invalid byte.
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Running out of input also ends the sequence here. For E2 82 41, the check at k = 2 fails,
    // bad = 2, and E2 82 becomes one U+FFFD while 41 is read next.
    if (i + k >= n || s[i + k] < lo || s[i + k] > hi) {
      bad = k;
      return 0;
    }
    lo = 0x80, hi = 0xBF;
  }
  return need + 1;
}

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

template <class Json>
void dump_into(std::string& out, const Json& v) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::null:
    case value_t::discarded:
      out += "null";
      break;
    case value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      break;
    case value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      break;
    case value_t::number_float:
      json_append_double(out, v.template get<double>());
      break;
    case value_t::string:
      json_append_string(out, v.template get_ref<const std::string&>());
      break;
    case value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        dump_into(out, e);
      }
      out += ']';
      break;
    }
    case value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        json_append_string(out, it.key());
        out += ':';
        dump_into(out, it.value());
      }
      out += '}';
      break;
    }
    case value_t::binary: {
      out += '[';
      bool first = true;
      for (auto b : v.get_binary()) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(static_cast<unsigned>(b));
      }
      out += ']';
      break;
    }
  }
}

}  // namespace

void json_append_string(std::string& out, std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  out.reserve(out.size() + n + 2);
  out += '"';
  std::size_t i = 0;
  while (i < n) {
    // A run of characters written as they are, appended at once.
    std::size_t plain = i;
    while (plain < n && s[plain] >= 0x20 && s[plain] < 0x80 && s[plain] != '"' && s[plain] != '\\') ++plain;
    if (plain > i) {
      out.append(text.data() + i, plain - i);
      i = plain;
      if (i == n) break;
    }
    const unsigned char c = s[i];
    if (c >= 0x80) {
      std::size_t bad = 0;
      const std::size_t len = utf8_sequence(s, n, i, bad);
      if (len == 0) {
        out += REPLACEMENT;
        i += bad;
      } else {
        out.append(text.data() + i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) append_u8_hex_escape(out, c);
        else out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

std::string utf8_lossy(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      out += static_cast<char>(s[i++]);
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(s, n, i, bad);
    if (len == 0) {
      out += REPLACEMENT;
      i += bad;
    } else {
      out.append(text.data() + i, len);
      i += len;
    }
  }
  return out;
}

void json_append_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // signbit also catches -0.0, which is written as "-0.0". Zero itself comes out of to_chars as
  // digits "0" with point 1, and is written as "0.0".
  if (std::signbit(v)) {
    out += '-';
    v = -v;
  }
  const Digits d = shortest_digits(v);
  const int len = d.len, kk = d.point, k = kk - len;
  const std::string_view digits(d.digits, static_cast<std::size_t>(len));
  // k is the count of zeros between the digits and the point. Worked cases: 1.0 (digits "1", point
  // 1) gives "1.0"; 1.5 gives "1.5"; 0.1 (point 0) gives "0.1"; 0.0001 (point -3) gives "0.0001".
  // 1e16 (point 17) passes the 16-digit limit and gives "1e16". 1.5e-7 (point -6) is below -4 and
  // gives "1.5e-7".
  if (k >= 0 && kk <= 16) {
    out += digits;
    append_zeros(out, k);
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    append_zeros(out, -kk);
    out += digits;
  } else {
    out += digits[0];
    if (len > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

std::string json_double_text(double value) {
  std::string out;
  json_append_double(out, value);
  return out;
}

JsonWriter::JsonWriter(std::size_t capacity) { out_.reserve(capacity); }

void JsonWriter::reserve(std::size_t more) { out_.reserve(out_.size() + more); }

void JsonWriter::before_value() {
  // A value right after its key takes no comma. Otherwise, in each open container every entry but
  // the first is preceded by a comma, and keys pass through here as well. At top level, where
  // first_ is empty, nothing is added.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  json_append_string(out_, name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  before_value();
  json_append_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  before_value();
  out_ += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::value(double number) {
  before_value();
  json_append_double(out_, number);
  return *this;
}

JsonWriter& JsonWriter::value(const std::optional<std::string>& text) {
  // An absent optional becomes null.
  return text ? value(std::string_view(*text)) : null();
}

JsonWriter& JsonWriter::signed_value(std::int64_t number) {
  before_value();
  out_ += std::to_string(number);
  return *this;
}

JsonWriter& JsonWriter::unsigned_value(std::uint64_t number) {
  before_value();
  out_ += std::to_string(number);
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  // The text is inserted as given; only the comma before it is added.
  before_value();
  out_ += json;
  return *this;
}

std::string json_dump(const nlohmann::json& value) {
  std::string out;
  dump_into(out, value);
  return out;
}

std::string json_dump(const nlohmann::ordered_json& value) {
  std::string out;
  dump_into(out, value);
  return out;
}

}  // namespace tarnel
