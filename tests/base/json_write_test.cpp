/*
 * Pins the exact text the JSON writer produces. Doubles use their shortest round-trip form, with
 * ".0" on whole values, switch to exponent form outside a fixed range, and non-finite values
 * become null. Strings are escaped and invalid UTF-8 is replaced. The streaming JsonWriter keeps
 * the order of calls and places commas itself, and json_dump applies the same number and string
 * rules to parsed values.
 */
#include "platform/base/json_write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnel {
namespace {

TEST(JsonWrite, FloatsShortestWithPointOnWholeValues) {
  // The rows mark the switch to exponent form: 1e15 still prints in full while 1e16 does not, and
  // 0.00001 stays fixed while 1e-6 does not. Exponents carry no plus sign and no leading zeros.
  const struct {
    double value;
    const char* json;
  } rows[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {0.02, "0.02"},
      {0.05, "0.05"},
      {2.5, "2.5"},
      {-700.5, "-700.5"},
      {0.95, "0.95"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1234567.0, "1234567.0"},
      {4294967296.0, "4294967296.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e20, "1.5e20"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& row : rows) {
    // The second check compares doubles exactly, so the shortest text must still parse back to the
    // same value. -0.0 equals 0.0 there, so only the first check tests the sign.
    EXPECT_EQ(json_double_text(row.value), row.json);
    // Reads back to the same value.
    EXPECT_EQ(nlohmann::json::parse(row.json).get<double>(), row.value);
  }
  // NaN and both infinities have no JSON number form and are written as null.
  EXPECT_EQ(json_double_text(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(json_double_text(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(json_double_text(-std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonWrite, StringEscapesAndInvalidUtf8) {
  const struct {
    std::string text;
    std::string json;
  } rows[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"Zoë — 東京 😀", "\"Zoë — 東京 😀\""},
      // each maximal invalid subpart becomes one U+FFFD
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xE6\x9D" "x", "\"\xEF\xBF\xBD" "x\""},
      {"\xF0\x9F\x98", "\"\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},       // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // > U+10FFFF
  };
  for (const auto& row : rows) {
    std::string out;
    json_append_string(out, row.text);
    EXPECT_EQ(out, row.json);
    // What is written always parses.
    EXPECT_TRUE(nlohmann::json::accept(out)) << out;
  }
  // utf8_lossy applies the same replacement without adding quotes.
  EXPECT_EQ(utf8_lossy("ok\xff"), "ok\xEF\xBF\xBD");
}

TEST(JsonWrite, WriterKeepsDeclaredOrderAndPlacesCommas) {
  JsonWriter w;
  // The writer tracks nesting and places commas itself. An unsigned 64-bit maximum prints in full,
  // an empty optional prints null, and raw inserts its text unchanged.
  w.begin_object()
      .key("zeta").value(1)
      .key("alpha").value(std::uint64_t{18446744073709551615u})
      .key("neg").value(std::int64_t{-5})
      .key("f").value(3.0)
      .key("b").value(false)
      .key("none").value(std::optional<std::string>{})
      .key("some").value(std::optional<std::string>{"x"})
      .key("list").begin_array().value("a").begin_object().end_object().begin_array().end_array().null().end_array()
      .key("raw").raw("[1]")
      .end_object();
  EXPECT_EQ(w.text(),
            R"({"zeta":1,"alpha":18446744073709551615,"neg":-5,"f":3.0,"b":false,"none":null,)"
            R"("some":"x","list":["a",{},[],null],"raw":[1]})");
}

TEST(JsonWrite, DumpOfParsedValuesFollowsTheSameRules) {
  // ordered_json keeps insertion order b, a, c, d, so the dump shows the keys unsorted.
  nlohmann::ordered_json v;
  v["b"] = 1.0;
  v["a"] = std::string("bad\xff");
  v["c"] = nlohmann::ordered_json::array({1, -2, 0.5, nullptr, true});
  v["d"] = std::numeric_limits<double>::quiet_NaN();
  // The invalid byte becomes the replacement character, 1.0 keeps its ".0", integers stay bare and
  // NaN becomes null.
  EXPECT_EQ(json_dump(v), "{\"b\":1.0,\"a\":\"bad\xEF\xBF\xBD\",\"c\":[1,-2,0.5,null,true],\"d\":null}");
  // plain json sorts its keys
  EXPECT_EQ(json_dump(nlohmann::json::parse(R"({"y":2,"x":1})")), R"({"x":1,"y":2})");
}

}  // namespace
}  // namespace tarnel
