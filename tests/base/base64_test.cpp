/*
 * Tests the base64 encoder and both decoders against fixed rows: the standard alphabet with '='
 * padding, round trips over every byte value, the exact text of each refusal, and decoding in
 * place over the input's own bytes. Each decode result is checked with ok() before its value or
 * error() is read.
 */
#include "platform/base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnel {
namespace {

// Copies the decoded bytes one for one into a string, so they can be compared with the plain text.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
  const struct {
    const char* plain;
    const char* encoded;
  } rows[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(base64_encode(std::string_view(row.plain)), row.encoded);
    auto back = base64_decode(row.encoded);
    ASSERT_TRUE(back.ok()) << row.encoded << ": " << back.error();
    EXPECT_EQ(as_text(*back), row.plain);
  }
}

TEST(Base64, LongInputRoundTripsEveryByteValue) {
  std::string all;
  // 3001 bytes: because 7 is odd, i * 7 % 256 passes through all 256 values, and 3001 is one over
  // a multiple of 3, so the encoding ends in "==".
  for (int i = 0; i < 3 * 1000 + 1; ++i) all += static_cast<char>(i * 7 % 256);
  auto back = base64_decode(base64_encode(all));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(as_text(*back), all);
}

TEST(Base64, RefusalsNameTheFault) {
  const struct {
    const char* input;
    const char* message;
  } rows[] = {
      // characters outside the alphabet, anywhere
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9v Zm9v", "Invalid symbol 32, offset 4."},
      {"Zm9-", "Invalid symbol 45, offset 3."},
      {"Zm9_Zm9v", "Invalid symbol 95, offset 3."},
      // a stray last character is named before an earlier fault
      {"Z!9v\r", "Invalid symbol 13, offset 4."},
      // "=" where padding cannot stand
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"====", "Invalid symbol 61, offset 0."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Zm9vZ=", "Invalid symbol 61, offset 5."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      // one symbol in the last group
      {"Z", "Invalid input length: 1"},
      {"Zm9vZ", "Invalid input length: 5"},
      // padding missing or incomplete
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm9vZm8", "Invalid padding"},
      {"Zm8==", "Invalid symbol 61, offset 3."},
      // unused bits of the last symbol must be zero
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vZm9=", "Invalid last symbol 57, offset 6."},
      // bad padding is found before the unused bits
      {"Zh", "Invalid padding"},
  };
  // ASSERT_FALSE stops the test at the first row that decodes, so error() is read only from a
  // refusal.
  for (const auto& row : rows) {
    auto r = base64_decode(row.input);
    ASSERT_FALSE(r.ok()) << row.input;
    EXPECT_EQ(r.error(), row.message) << row.input;
  }
}

// Decoding over the text's own bytes gives what decoding into a new buffer
// gives, refusals included.
TEST(Base64, DecodesOverItsOwnText) {
  std::string every;
  // 1502 bytes is two over a multiple of 3, so its encoding ends in one '='; substr(1) leaves 1501
  // bytes, one over, so that encoding ends in "==".
  for (int i = 0; i < 3 * 500 + 2; ++i) every += static_cast<char>(i * 7 % 256);
  const std::string rows[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYmFy", "//79", "+/8=", base64_encode(every),
                              base64_encode(every.substr(1)), "Zm9v\n", "Zm9_Zm9v", "Zm9vZ", "Zm9vZm8",
                              "Zm9vZm9=", "Zg==Zg==", base64_encode(every) + "!"};
  for (const auto& row : rows) {
    auto copied = base64_decode(row);
    std::string text = row;
    // The output pointer aliases the string's own buffer, so decoded bytes overwrite the text
    // being read; n is the number of bytes written.
    auto n = base64_decode_into(text, reinterpret_cast<std::uint8_t*>(text.data()));
    ASSERT_EQ(n.ok(), copied.ok()) << row;
    if (!n.ok()) {
      EXPECT_EQ(n.error(), copied.error()) << row;
      continue;
    }
    // Only the first *n bytes hold decoded data; whatever follows in text is leftover input.
    EXPECT_EQ(text.substr(0, *n), as_text(*copied)) << row;
  }
}

}  // namespace
}  // namespace tarnel
