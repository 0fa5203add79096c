// Small pieces of PDF syntax written by our own code: numbers, literal
// strings and content-stream operations.
//
// Numbers are 32-bit reals: the shortest decimal that reads back as the same
// float, never with an exponent, without a fraction when whole (612, 0.4,
// 595.2756). Every value gives a valid PDF number token: NaN is written 0,
// and a magnitude of 2^31 or more (an infinity too) is held at 2147483520,
// the largest float below 2^31, so a whole value stays a 32-bit integer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnel {

// Appends the real `value` (already a 32-bit float) as described above.
void pdf_append_real(std::string& out, float value);
std::string pdf_real_text(float value);

// Appends `bytes` as a PDF literal string, parentheses included. A backslash
// and a carriage return are always escaped (the latter as \r); a parenthesis
// only when it has no partner, so the string can never end early and the
// bytes after it are never read as operators.
void pdf_append_literal_string(std::string& out, std::string_view bytes);

// A content stream written one operation at a time: each operand followed by
// one blank, then the operator; operations separated by a single line feed,
// none after the last.
//   ContentWriter w;
//   w.real(1).real(1).real(1).op("rg");
class ContentWriter {
 public:
  ContentWriter& real(float value);
  ContentWriter& name(std::string_view name);  // written /name, name as given
  ContentWriter& literal(std::string_view bytes);
  ContentWriter& op(std::string_view op);

  const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_token();

  std::string out_;
  bool at_line_start_ = true;
};

}  // namespace tarnel
