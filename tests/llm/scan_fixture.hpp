// A small Unigram tokenizer file and a stand-in span model that scores chosen
// words, for the scanner's end-to-end tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "../onnx/model_fixture.hpp"

namespace tarnel::testing {

// Pieces after the added tokens; ids follow in this order from 6.
inline const std::vector<std::string>& fixture_pieces() {
  // Built once on first call by an immediately invoked lambda, so every caller sees one order and
  // so one set of ids; the bare mark is first and gets id 6.
  static const std::vector<std::string> pieces = [] {
    const std::string mark = "\xE2\x96\x81";  // the Metaspace mark
    std::vector<std::string> p{mark};
    for (const char* w : {"person", "email", "phone", "number", "address", "date", "of", "birth", "company", "social",
                          "security", "bank", "account", "credit", "card", "medical", "record", "Anna", "Berg", "Acme",
                          "Corp", "lorem", "ipsum"}) {
      // Each listed word carries the mark in front, so fixture_word_id finds it; the 23 words take
      // ids 7 to 29.
      p.push_back(mark + w);
    }
    // Single letters, digits and two punctuation pieces follow without the mark, so text outside
    // the word list still splits into known pieces, one per character.
    for (char c = 'a'; c <= 'z'; ++c) p.push_back(std::string(1, c));
    for (char c = 'A'; c <= 'Z'; ++c) p.push_back(std::string(1, c));
    for (char c = '0'; c <= '9'; ++c) p.push_back(std::string(1, c));
    p.push_back(".");
    p.push_back(",");
    return p;
  }();
  return pieces;
}

// Linear search; the id is the index plus 6 because the six added tokens hold ids 0 to 5, and a
// piece not in the list gives -1.
inline int fixture_id(const std::string& piece) {
  const auto& p = fixture_pieces();
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == piece) return static_cast<int>(i) + 6;
  }
  return -1;
}
// Only marked whole words match, so a single letter such as "x" gives -1 here.
inline int fixture_word_id(const std::string& word) { return fixture_id("\xE2\x96\x81" + word); }
// 6 added tokens + 1 mark + 23 words + 26 + 26 letters + 10 digits + 2 punctuation = 94.
inline int fixture_vocab_size() { return static_cast<int>(fixture_pieces().size()) + 6; }

// The JSON of the tokenizer; `with_markers` false leaves out <<ENT>> and <<SEP>>.
inline std::string fixture_tokenizer_json(bool with_markers = true) {
  // The text goes into the JSON without escaping, so it must hold no quote or backslash.
  auto added = [](int id, const std::string& text) {
    return "{\"id\":" + std::to_string(id) + ",\"content\":\"" + text +
           "\",\"single_word\":false,\"lstrip\":false,\"rstrip\":false,\"normalized\":false,\"special\":true}";
  };
  std::vector<std::string> specials{"[PAD]", "[CLS]", "[SEP]", "[UNK]", "<<ENT>>", "<<SEP>>"};
  // Renaming ids 4 and 5 keeps every id and the vocabulary size, so the two tokenizers differ only
  // in lacking the marker strings.
  if (!with_markers) specials[4] = "<<X4>>", specials[5] = "<<X5>>";
  std::string j = "{\"version\":\"1.0\",\"truncation\":null,\"padding\":null,\"added_tokens\":[";
  for (int i = 0; i < 6; ++i) j += (i ? "," : "") + added(i, specials[i]);
  j += "],\"normalizer\":null,"
       "\"pre_tokenizer\":{\"type\":\"Metaspace\",\"replacement\":\"\xE2\x96\x81\",\"prepend_scheme\":\"always\","
       "\"split\":true},\"post_processor\":null,\"decoder\":null,"
       "\"model\":{\"type\":\"Unigram\",\"unk_id\":3,\"byte_fallback\":false,\"vocab\":[";
  // The specials lead the vocab with score 0.0 so their ids are 0 to 5, and the pieces follow from
  // 6 in the same order fixture_id counts.
  for (int i = 0; i < 6; ++i) j += (i ? "," : "") + std::string("[\"") + specials[i] + "\",0.0]";
  for (const std::string& p : fixture_pieces()) {
    // Byte length: the mark alone is 3 bytes, so every marked word scores -2 while single
    // characters and the bare mark score -8, and one word piece outscores spelling the word letter
    // by letter.
    const double score = p.size() > 3 ? -2.0 : -8.0;  // whole words beat letters
    j += ",[\"" + p + "\"," + std::to_string(score) + "]";
  }
  j += "]}}";
  return j;
}

}  // namespace tarnel::testing
