// A plain model of the DOCX part search, to hold the streaming one to.
//
// A generated part whose every piece of text is known: shown text, deleted
// text, field codes (with encoded links) and deleted field codes, text
// moved away, a text box with its fallback, tabs, breaks and hyphens,
// loose text, references, CDATA, now and then a piece over 64 KB. The
// model builds each text as its readers see it, plainly, finds every
// occurrence with std::string::find, keeps those that stand as whole words,
// joins those that overlap, and says what each piece must read afterwards.
// The redacted part is then read back on its own (the tokenizer only) and
// compared piece by piece, with the counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "document/docx_redactor.hpp"

namespace tarnel::test {

// Where the generator's choices come from: the bytes of a fuzzer's input
// (0 once they run out), or a random engine.
class Choices {
 public:
  explicit Choices(std::span<const std::uint8_t> bytes) : bytes_(bytes), random_(false) {}
  explicit Choices(std::uint32_t seed) : engine_(seed), random_(true) {}
  // A number in [0, n).
  std::size_t pick(std::size_t n);

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  std::mt19937 engine_;
  bool random_;
};

struct SearchCase {
  std::string xml;
  std::vector<DocxReplacement> rows;
  // What the model says each piece must read afterwards, in order (tags,
  // texts, CDATA contents), and the stretches replaced with each row's new
  // text.
  std::vector<std::string> expected;
  std::vector<std::size_t> counts;
};

SearchCase generate_search_case(Choices& choices);

// Empty when the redactor's output parses and reads as the model says and
// its counts agree; else what differs.
std::string check_search_case(const SearchCase& c);

}  // namespace tarnel::test
