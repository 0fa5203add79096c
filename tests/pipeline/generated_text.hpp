// Random texts for differential and property tests: fragments that hold
// matches of the detection patterns, joined and mutated with characters that
// sit on the edges of the pattern language (marks, superscripts, "×", "_").
#pragma once

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::testing_support {

inline std::string random_text(std::mt19937& rng, const std::vector<std::string_view>& pieces, std::size_t count) {
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += pieces[pick(rng)];
  return out;
}

// `count` words, each followed by a separator; blanks are the likeliest.
// With `blanks_only`, separators are blanks, tabs and line breaks only.
inline std::string word_sequence(std::mt19937& rng, const std::vector<std::string_view>& words, std::size_t count,
                                 bool blanks_only = false) {
  static constexpr std::string_view SEPARATORS[] = {" ", " ", " ", "  ", "  ", "   ", "\t", "\n", "", ", "};
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += words[rng() % words.size()];
    out += SEPARATORS[rng() % (std::size(SEPARATORS) - (blanks_only ? 2 : 0))];
  }
  return out;
}

inline const std::vector<std::string_view>& detection_fragments() {
  static const std::vector<std::string_view> fragments = {
      "4111111111111111", "5500000000000004", "DE89370400440532013000", "192.168.1.1", "256.1.1.1",
      "https://example.com/a?b=1,", "ana.silva@example.org", "USD 1,000.00", "R$ 2.500,00", "$ 99.95",
      "March 5th, 2024", "01/02/2020", "+1 555-123-4567", "555.123.4567", "123-45-6789", "12-3456789",
      "DE123456789", "123.456.789-09", "12.345.678/0001-90", "01310-100", "12 345 67890", "Acme Holdings LLC",
      "Acme Inc. signed", "Pedro da Silva, Director", "Maria Lopez \xE2\x80\x93 25%", "shares of Blue Harbor Ltda",
      "North Star LLC - 40%", "representada por seu diretor Jo\xC3\xA3o da Silva", "na Rua Augusta, 123, S\xC3\xA3o Paulo",
      "John Smith", "Signed by Bank Smith", "Amended And Restated Holdings LLC", "Limited Liability Partners LLC",
      "Carlos dos Santos", "Jos\xC3\xA9 M\xC3\xBCller", "Van Damme", "The Company", "ROOM R101",
  };
  return fragments;
}

inline const std::vector<std::string_view>& edge_pieces() {
  static const std::vector<std::string_view> pieces = {
      " ", "  ", "\n", "\r", "\t", ",", ".", "-", "/", "x", "A", "7", "_", "\xC3\xA9", "\xC3\x97", "\xC2\xB9",
      "\xCC\x81", "\xD9\xA5", "\xE1\xA0\x8E", "\xE3\x80\x80", "\xC2\xA0", " de ", " LLC", " Inc.", ", Manager", "%",
      "\xF0\x9F\x98\x80"};
  return pieces;
}

// One to `max_fragments` fragments joined by edge pieces, with a few edge
// pieces inserted at character boundaries.
inline std::string mutated_text(std::mt19937& rng, std::size_t max_fragments) {
  const auto& fragments = detection_fragments();
  const auto& pieces = edge_pieces();
  std::string out;
  const std::size_t n = 1 + rng() % max_fragments;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 || rng() % 2) out += pieces[rng() % pieces.size()];
    out += fragments[rng() % fragments.size()];
  }
  const std::size_t mutations = rng() % 4;
  for (std::size_t k = 0; k < mutations && !out.empty(); ++k) {
    std::size_t at = rng() % out.size();
    while (at > 0 && (static_cast<unsigned char>(out[at]) & 0xC0) == 0x80) --at;
    out.insert(at, pieces[rng() % pieces.size()]);
  }
  return out;
}

}  // namespace tarnel::testing_support
