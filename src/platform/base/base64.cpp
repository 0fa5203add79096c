/*
 * Encodes bytes by packing each three bytes into 24 bits and emitting four 6-bit symbols, with "="
 * for a short last group. Decoding uses a 256-entry table mapping alphabet characters to their
 * values and everything else to a marker. It checks the text in the order the messages promise: a
 * stray last character first, then every full group, then the last group with its padding and
 * unused bits. The vector form sizes a buffer and calls the pointer form, then trims it to the
 * count written.
 */
#include "platform/base/base64.hpp"

#include <array>

namespace tarnel {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t INVALID = 0xFF;
constexpr unsigned char PAD = '=';

// The table's other entries are INVALID, "=" included, so every use must test for padding before
// it looks up a character.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = INVALID;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(ALPHABET[i])] = i;
  return table;
}
constexpr std::array<std::uint8_t, 256> DECODE = make_decode_table();

Error invalid_symbol(unsigned char byte, std::size_t offset) {
  return fail("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

// Offset of the first character of text[from, to) outside the alphabet.
std::size_t first_invalid(const unsigned char* text, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (DECODE[text[i]] == INVALID) return i;
  }
  return to;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Four characters per started group of three bytes: 4 bytes give 8 characters.
  out.resize((bytes.size() + 2) / 3 * 4);
  char* o = out.data();
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    *o++ = ALPHABET[(v >> 18) & 63];
    *o++ = ALPHABET[(v >> 12) & 63];
    *o++ = ALPHABET[(v >> 6) & 63];
    *o++ = ALPHABET[v & 63];
  }
  // A single byte "M" (0x4D) gives symbols 19 and 16, so the output ends "TQ==".
  if (n - i == 1) {
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    *o++ = ALPHABET[(v >> 18) & 63];
    *o++ = ALPHABET[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (n - i == 2) {
    std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
    *o++ = ALPHABET[(v >> 18) & 63];
    *o++ = ALPHABET[(v >> 12) & 63];
    *o++ = ALPHABET[(v >> 6) & 63];
    *o++ = '=';
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Three bytes per full group plus three more covers the partial last group, even when the length
  // leaves one over.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  auto n = base64_decode_into(text, out.data());
  if (!n) return n.take_error();
  out.resize(*n);
  return out;
}

Result<std::size_t> base64_decode_into(std::string_view input, std::uint8_t* out) {
  const auto* text = reinterpret_cast<const unsigned char*>(input.data());
  const std::size_t len = input.size();
  const std::size_t rem = len % 4;

  // A stray last character (a trailing line break, say) is named before
  // anything else; "=" is left to the padding rules below.
  if (rem == 1 && text[len - 1] != PAD && DECODE[text[len - 1]] == INVALID) {
    return invalid_symbol(text[len - 1], len - 1);
  }

  // Every group but the last holds four symbols and no padding.
  std::size_t body = len - rem;
  // When the length is a multiple of four, the last full group is held back for the loop below, as
  // it may end in padding.
  if (rem == 0 && body >= 4) body -= 4;

  std::uint8_t* o = out;
  for (std::size_t i = 0; i < body; i += 4) {
    const std::uint32_t a = DECODE[text[i]], b = DECODE[text[i + 1]], c = DECODE[text[i + 2]],
                        d = DECODE[text[i + 3]];
    // One OR over the four values finds any bad character with a single test; first_invalid only
    // runs to name which one.
    if (((a | b | c | d) & 0x80) != 0) {  // INVALID has the high bit, symbols do not
      const std::size_t at = first_invalid(text, i, i + 4);
      return invalid_symbol(text[at], at);
    }
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
    o += 3;
  }

  // The last group: up to four characters, padding allowed after two symbols.
  std::uint8_t morsels[4] = {0, 0, 0, 0};
  std::size_t symbols = 0;
  std::size_t padding = 0;
  std::size_t first_pad = 0;
  unsigned char last_symbol = 0;
  // Runs over the two or three characters left over, or over the held-back group of four.
  for (std::size_t k = 0; body + k < len; ++k) {
    const unsigned char ch = text[body + k];
    if (ch == PAD) {
      // "=" in the first two places of the group can never be padding.
      if (k < 2) return invalid_symbol(ch, body + k);
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    // A symbol after padding makes the first "=" the character at fault.
    if (padding > 0) return invalid_symbol(PAD, body + first_pad);
    const std::uint8_t m = DECODE[ch];
    if (m == INVALID) return invalid_symbol(ch, body + k);
    last_symbol = ch;
    morsels[symbols++] = m;
  }
  // One symbol carries only six bits, not a whole byte.
  if (len > 0 && symbols < 2) {
    return fail("Invalid input length: " + std::to_string(body + symbols));
  }
  // Unpadded text is refused: "QQ" has two symbols and no padding, which is not a multiple of
  // four.
  if ((padding + symbols) % 4 != 0) return fail("Invalid padding");

  // Two symbols give 1 byte, three give 2, four give 3.
  const std::size_t tail_bytes = symbols * 6 / 8;
  const std::uint32_t v = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                          (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  // A shift by 32 would be undefined, so the empty group gets its own mask; its value is zero and
  // passes. With three symbols the mask is 0xFFFF, covering the low two bits of the third symbol:
  // "TWE=" passes and yields "Ma", while "TWF=" fails at offset 2.
  const std::uint32_t unused = tail_bytes == 0 ? ~0u : (~0u >> (tail_bytes * 8));
  if ((v & unused) != 0) {
    return fail("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                std::to_string(body + symbols - 1) + ".");
  }
  // The bytes are taken from the top of v down, one per eight bits.
  for (std::size_t k = 0; k < tail_bytes; ++k) *o++ = static_cast<std::uint8_t>(v >> (24 - 8 * k));
  return static_cast<std::size_t>(o - out);
}

}  // namespace tarnel
