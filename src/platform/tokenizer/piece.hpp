// A piece of input text on its way through normalisation and splitting.
//
// Besides the text, a piece may track where each of its bytes came from in
// the original input. Only one rule needs that: a Metaspace prefix that goes
// on the first piece alone, "first" meaning the piece that begins at byte 0
// of the input. When no component needs it, tracking is off and costs nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/tokenizer/regex.hpp"

namespace tarnel::tok {

struct Piece {
  std::string text;
  bool track = false;
  std::vector<uint32_t> origin;  // per byte of `text`, when tracking: its original offset
  uint32_t shift = 0;            // original offset at which the piece begins
};

// The piece of `input` in [begin, end), as yet unchanged.
Piece make_piece(std::string_view input, size_t begin, size_t end, bool track);

// Bytes [begin, end) of a piece as a piece of their own.
Piece slice(const Piece& p, size_t begin, size_t end);

// One replacement character and how it relates to the old text: 0 replaces
// one old character, n < 0 replaces one and removes n more, 1 is inserted.
struct CharChange {
  char32_t c;
  int change;
};

// Rewrites the whole piece from `changes`, after dropping its first
// `skip_chars` characters.
void transform(Piece& p, const std::vector<CharChange>& changes, size_t skip_chars);

// Replaces every span of `matches` (sorted, disjoint) by `content`.
void replace_spans(Piece& p, const std::vector<Span>& matches, std::string_view content);

// Removes white space at the start and/or the end.
void strip(Piece& p, bool left, bool right);

// Puts `s` in front of a non-empty piece.
void prepend(Piece& p, std::string_view s);

// How a split treats the matched delimiters.
enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

// A piece cut into consecutive spans, each flagged as a match or not.
struct Event {
  Span span;
  bool match;
};

// The events of `matches` over a text of `size` bytes: the gaps as non-match.
std::vector<Event> events_of(size_t size, const std::vector<Span>& matches, bool invert);

// Splits `p` along `events` as `behavior` says, appending the non-empty
// pieces to `out`.
void split_piece(const Piece& p, std::vector<Event> events, Behavior behavior, std::vector<Piece>& out);

}  // namespace tarnel::tok
