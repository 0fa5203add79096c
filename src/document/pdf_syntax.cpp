#include "document/pdf_syntax.hpp"

#include <charconv>
#include <cmath>
#include <vector>

namespace tarnel {

void pdf_append_real(std::string& out, float value) {
  if (std::isnan(value) || value == 0.0f) {
    out += '0';  // also -0, which some readers refuse
    return;
  }
  // Every float of this size is whole and would be written as an integer
  // token, which readers refuse beyond 32 bits: hold it (and an infinity) at
  // the largest float below 2^31.
  constexpr float LIMIT = 2147483520.0f;
  if (value > LIMIT) value = LIMIT;
  if (value < -LIMIT) value = -LIMIT;
  // Fixed notation of the smallest subnormal is 47 characters; 64 holds it
  // with its sign.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

std::string pdf_real_text(float value) {
  std::string s;
  pdf_append_real(s, value);
  return s;
}

void pdf_append_literal_string(std::string& out, std::string_view bytes) {
  // Pair each ")" with the nearest open "(" before it; what stays unpaired is
  // escaped.
  std::vector<bool> escape(bytes.size(), false);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '(') {
      open.push_back(i);
    } else if (bytes[i] == ')') {
      if (open.empty()) escape[i] = true;
      else open.pop_back();
    }
  }
  for (std::size_t i : open) escape[i] = true;

  out += '(';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\\') out += "\\\\";
    else if (c == '\r') out += "\\r";
    else if (escape[i]) { out += '\\'; out += c; }
    else out += c;
  }
  out += ')';
}

void ContentWriter::before_token() {
  if (at_line_start_ && !out_.empty()) out_ += '\n';
  at_line_start_ = false;
}

ContentWriter& ContentWriter::real(float value) {
  before_token();
  pdf_append_real(out_, value);
  out_ += ' ';
  return *this;
}

ContentWriter& ContentWriter::name(std::string_view name) {
  before_token();
  out_ += '/';
  out_ += name;
  out_ += ' ';
  return *this;
}

ContentWriter& ContentWriter::literal(std::string_view bytes) {
  before_token();
  pdf_append_literal_string(out_, bytes);
  out_ += ' ';
  return *this;
}

ContentWriter& ContentWriter::op(std::string_view op) {
  before_token();
  out_ += op;
  at_line_start_ = true;
  return *this;
}

}  // namespace tarnel
