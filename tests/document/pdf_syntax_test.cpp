/*
 * Checks the PDF syntax helpers. pdf_real_text prints a float as the shortest fixed-point token
 * that reads back as the same float, clamped to ±2147483520, with NaN printed as 0.
 * pdf_append_literal_string wraps bytes in parentheses with as few escapes as a reader needs.
 * ContentWriter joins operands and operators into content-stream text, and parse_content runs
 * qpdf's content-stream parser to see that text as a reader would.
 */
#include "document/pdf_syntax.hpp"

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace tarnel {
namespace {

// The 32-bit value of 72.1 minus 2 prints as "70.1" rather than its full binary expansion, and -0
// prints as "0".
TEST(PdfReal, ShortestFixedForm) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {612.0f, "612"},
      {0.4f, "0.4"},
      {1.0f, "1"},
      {-2.0f, "-2"},
      {595.2756f, "595.2756"},
      {841.8898f, "841.8898"},
      {static_cast<float>(72.1) - 2.0f, "70.1"},
      {0.0f, "0"},
      {-0.0f, "0"},
      {1e9f, "1000000000"},
      {0.001f, "0.001"},
      {std::numeric_limits<float>::quiet_NaN(), "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(pdf_real_text(c.value), c.text) << c.text;
}

// Every float gives a plain number token that reads back as the same float,
// up to the 32-bit integer range where whole values are held.
TEST(PdfReal, AlwaysAValidTokenThatReadsBack) {
  // 2147483520 is the largest float below 2^31, where floats are 128 apart. The literal
  // 16777216.5f is already rounded to 2^24.
  std::vector<float> values = {2147483520.0f, -2147483520.0f, 16777216.5f,
                               std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::min(), 16777217.0f, 0.1f, 1.0f / 3};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  // Random bit patterns are read as floats, with a fixed seed so runs repeat. Infinities, NaNs and
  // values beyond the clamp are skipped.
  while (values.size() < 2000) {
    std::uint32_t b = bits(rng);
    float f;
    std::memcpy(&f, &b, sizeof f);
    if (std::isfinite(f) && std::fabs(f) <= 2147483520.0f) values.push_back(f);
  }
  for (float f : values) {
    std::string t = pdf_real_text(f);
    // Only digits, a minus sign and a point may appear, so there is never an exponent, "inf" or
    // "nan".
    ASSERT_EQ(t.find_first_not_of("-0123456789."), std::string::npos) << t;
    if (f != 0) {
      ASSERT_EQ(std::strtof(t.c_str(), nullptr), f) << t;
    }
  }
  const float inf = std::numeric_limits<float>::infinity();
  // Everything beyond the range clamps to ±2147483520. That includes -2^31, even though it is
  // exactly representable as a float.
  for (float big : {inf, -inf, std::numeric_limits<float>::max(), -2147483648.0f, 1e20f}) {
    EXPECT_EQ(pdf_real_text(big), big > 0 ? "2147483520" : "-2147483520") << big;
  }
}

// What a PDF reader makes of `content`: the operators in order, and the
// string operands.
struct Parsed {
  std::vector<std::string> operators;
  std::vector<std::string> strings;
};

// emptyPDF gives the new stream a document to belong to. The callbacks keep only operators and
// string operands.
Parsed parse_content(const std::string& content) {
  struct Collect : QPDFObjectHandle::ParserCallbacks {
    Parsed p;
    void handleObject(QPDFObjectHandle obj) override {
      if (obj.isOperator()) p.operators.push_back(obj.getOperatorValue());
      else if (obj.isString()) p.strings.push_back(obj.getStringValue());
    }
    void handleEOF() override {}
  } cb;
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle::parseContentStream(QPDFObjectHandle::newStream(&pdf, content), &cb);
  return cb.p;
}

// Balanced parentheses stay as they are and only an unmatched one is escaped, as with the first
// "(" of "((x)". A backslash is doubled, and a CR is written as \r because a reader turns a bare
// CR inside a string into LF. LF itself stays raw.
TEST(PdfLiteralString, EscapesOnlyWhatItMust) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"[NAME]", "([NAME])"},
      {"a(b)c", "(a(b)c)"},
      {") Tj (", "(\\) Tj \\()"},
      {"((x)", "(\\((x))"},
      {"x\\y", "(x\\\\y)"},
      {"a\rb", "(a\\rb)"},
      {"a\nb", "(a\nb)"},
      {"", "()"},
  };
  for (const Case& c : cases) {
    std::string s;
    pdf_append_literal_string(s, c.in);
    EXPECT_EQ(s, c.out);
  }
}

// Whatever the bytes, a reader sees one string operand with exactly those
// bytes, and no operator but the Tj that follows.
TEST(PdfLiteralString, NeverInjectsOperators) {
  // The fixed inputs cover unbalanced parentheses, sequences that look already escaped, CR and LF
  // pairs, and a NUL. A further 300 random strings are added, drawn from an alphabet of delimiters
  // and operator letters.
  std::vector<std::string> inputs = {") Tj (", ") Tj /F1 99 Tf (", "\\) Tj (", "(((", ")))",
                                     "\\", "\\\\)", "a\r\nb", "\r", std::string("nul\0x", 5),
                                     "Ünïcödé ) (", ")(", "())(()"};
  std::mt19937 rng(11);
  const char alphabet[] = "()\\\r\nT j%<>/ a";
  for (int i = 0; i < 300; ++i) {
    std::string s;
    // rng() % 12 gives 0 to 11 characters, and sizeof alphabet - 1 leaves out the terminating NUL.
    for (int k = rng() % 12; k > 0; --k) s += alphabet[rng() % (sizeof alphabet - 1)];
    inputs.push_back(s);
  }
  for (const std::string& in : inputs) {
    ContentWriter w;
    w.literal(in).op("Tj");
    Parsed p = parse_content(w.bytes());
    ASSERT_EQ(p.operators, std::vector<std::string>{"Tj"}) << w.bytes();
    ASSERT_EQ(p.strings, std::vector<std::string>{in}) << w.bytes();
  }
}

TEST(ContentWriter, OperandsBlankOperatorsLineFeedNoneAtEnd) {
  ContentWriter w;
  w.op("q").real(1).real(0.5f).real(0).op("rg").name("Img0").op("Do").op("Q");
  // Operands are separated by single blanks, each operator ends its line, and no line feed follows
  // the last one. 0.5f prints as "0.5", and 1 and 0 as plain integers.
  EXPECT_EQ(w.bytes(), "q\n1 0.5 0 rg\n/Img0 Do\nQ");
}

}  // namespace
}  // namespace tarnel
