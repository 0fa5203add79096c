/*
 * Table-tests the json_to_* readers. Each returns a Result holding either the value or an error
 * text: "invalid value" with the integer for out-of-range numbers, or "invalid type" with the JSON
 * kind and, for scalars, its value. Integer readers refuse floats even when they are whole, while
 * the f64 reader accepts integers. json_unexpected yields the description part alone and takes
 * both json and ordered_json.
 */
#include "platform/base/json_read.hpp"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

using nlohmann::json;

// Each row: JSON text, and the outcome of every reader ("" for success).
TEST(JsonRead, IntegerReadersRefuseFloatsAndOutOfRange) {
  const struct {
    const char* text;
    const char* u32;
    const char* i32;
    const char* i64;
  } rows[] = {
      {"0", "", "", ""},
      {"4294967295", "", "invalid value: integer `4294967295`, expected i32", ""},
      {"4294967296", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected i32", ""},
      {"-1", "invalid value: integer `-1`, expected u32", "", ""},
      {"-2147483648", "invalid value: integer `-2147483648`, expected u32", "", ""},
      {"-2147483649", "invalid value: integer `-2147483649`, expected u32",
       "invalid value: integer `-2147483649`, expected i32", ""},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected u32",
       "invalid value: integer `9223372036854775808`, expected i32",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"2.0", "invalid type: floating point `2.0`, expected u32", "invalid type: floating point `2.0`, expected i32",
       "invalid type: floating point `2.0`, expected i64"},
      {"1e2", "invalid type: floating point `100.0`, expected u32",
       "invalid type: floating point `100.0`, expected i32", "invalid type: floating point `100.0`, expected i64"},
      {"true", "invalid type: boolean `true`, expected u32", "invalid type: boolean `true`, expected i32",
       "invalid type: boolean `true`, expected i64"},
      {"\"7\"", "invalid type: string \"7\", expected u32", "invalid type: string \"7\", expected i32",
       "invalid type: string \"7\", expected i64"},
      {"null", "invalid type: null, expected u32", "invalid type: null, expected i32",
       "invalid type: null, expected i64"},
  };
  for (const auto& row : rows) {
    // The parser makes positive integers unsigned, negatives signed, and anything with a point or
    // an exponent a float. That is why "1e2" is refused as the floating point `100.0` rather than
    // read as 100.
    const json v = json::parse(row.text);
    auto u = json_to_u32(v);
    auto i = json_to_i32(v);
    auto l = json_to_i64(v);
    // An empty row entry means the reader must succeed; otherwise its exact error text must match.
    EXPECT_EQ(u.ok() ? "" : u.error(), row.u32) << row.text;
    EXPECT_EQ(i.ok() ? "" : i.error(), row.i32) << row.text;
    EXPECT_EQ(l.ok() ? "" : l.error(), row.i64) << row.text;
  }
  EXPECT_EQ(*json_to_u32(json::parse("4294967295")), 4294967295u);
  // Written as -2147483647 - 1 because 2147483648 does not fit in int, so negating that literal
  // would not give an int.
  EXPECT_EQ(*json_to_i32(json::parse("-2147483648")), -2147483647 - 1);
  // The smallest i64 is accepted, while 9223372036854775808, one above the largest, is refused in
  // the table.
  EXPECT_EQ(*json_to_i64(json::parse("-9223372036854775808")), INT64_MIN);
}

TEST(JsonRead, OtherKindsAndDescriptions) {
  // The f64 reader takes the integer 72, unlike the integer readers, which refuse 2.0.
  EXPECT_EQ(*json_to_f64(json::parse("72")), 72.0);
  EXPECT_EQ(*json_to_f64(json::parse("700.5")), 700.5);
  EXPECT_EQ(json_to_f64(json::parse("\"1\"")).error(), "invalid type: string \"1\", expected f64");
  EXPECT_EQ(*json_to_bool(json::parse("false")), false);
  // The boolean reader refuses the integer 1 instead of treating it as true.
  EXPECT_EQ(json_to_bool(json::parse("1")).error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(*json_to_string(json::parse("\"a\"")), "a");
  EXPECT_EQ(json_to_string(json::parse("5")).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(json_to_string(json::parse("null")).error(), "invalid type: null, expected a string");
  // Arrays and objects are described by kind alone, "sequence" and "map", without their contents.
  EXPECT_EQ(json_to_string(json::parse("[]")).error(), "invalid type: sequence, expected a string");
  EXPECT_EQ(json_to_string(json::parse("{}")).error(), "invalid type: map, expected a string");
  // null gives an empty optional, not an error. Any other non-string still fails with the plain
  // string reader's message, as the next lines show.
  EXPECT_FALSE(json_to_optional_string(json::parse("null"))->has_value());
  EXPECT_EQ(json_to_optional_string(json::parse("\"x\""))->value(), "x");
  EXPECT_EQ(json_to_optional_string(json::parse("5")).error(), "invalid type: integer `5`, expected a string");
  // The string description re-escapes quote, backslash and newline as JSON escapes inside its
  // quotes.
  EXPECT_EQ(json_unexpected(json::parse(R"("a\"b\\c\nd")")), R"(string "a\"b\\c\nd")");
  // Floats are described in shortest form, so 2.50 prints as 2.5.
  EXPECT_EQ(json_unexpected(json::parse("2.50")), "floating point `2.5`");
  EXPECT_EQ(json_unexpected(nlohmann::ordered_json::parse("-3")), "integer `-3`");
}

}  // namespace
}  // namespace tarnel
