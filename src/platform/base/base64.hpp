// Standard base64 (RFC 4648 alphabet with "+" and "/").
//
// Encoding always pads with "=". Decoding is strict: no character outside the
// alphabet anywhere (white space and line breaks included), "=" only as the
// padding that completes the last group to four characters, and the unused
// low bits of the last symbol must be zero. The empty text decodes to no
// bytes. A refusal is one of these messages, offsets zero-based:
//   "Invalid symbol {byte}, offset {pos}."  a character outside the alphabet,
//                                          or an "=" where padding cannot stand
//   "Invalid input length: {n}"            the last group holds one symbol
//                                          (n counts symbols up to it)
//   "Invalid last symbol {byte}, offset {pos}."  non-zero unused bits
//   "Invalid padding"                      padding missing or incomplete
// When a text has several faults, the first one found is reported: a stray
// last character of a text whose length leaves one over is checked first,
// then every group but the last in order, then the last group.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace tarnel {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// The same decoding into `out`, which has room for text.size() / 4 * 3 + 3
// bytes or is the text's own first byte (every group is read before its
// bytes are written, and the bytes are never more than the text). Answers
// how many bytes were written; on a refusal `out` holds a part.
Result<std::size_t> base64_decode_into(std::string_view text, std::uint8_t* out);

}  // namespace tarnel
