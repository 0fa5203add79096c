/*
 * Carries pieces of input text through normalisation and splitting. When tracking is on, each
 * piece also keeps the original input offset of every byte, and every function here keeps
 * origin.size() equal to text.size(). make_piece creates a piece, and transform, replace_spans,
 * strip and prepend rewrite it while moving the origin entries in step. events_of and split_piece
 * cut a piece into slices. shift supplies an origin wherever no neighbouring byte exists.
 */
#include "platform/tokenizer/piece.hpp"

#include <algorithm>

#include "platform/tokenizer/utf8.hpp"

namespace tarnel::tok {

// Every byte of a character gets the offset of that character's first byte: for "aé" at offset 0
// the origins are 0, 1, 1. The min keeps a truncated final character inside the text.
Piece make_piece(std::string_view input, size_t begin, size_t end, bool track) {
  Piece p;
  p.text.assign(input.substr(begin, end - begin));
  p.track = track;
  p.shift = static_cast<uint32_t>(begin);
  if (track) {
    p.origin.resize(p.text.size());
    size_t i = 0;
    while (i < p.text.size()) {
      size_t n = std::min(utf8_len(static_cast<unsigned char>(p.text[i])), p.text.size() - i);
      for (size_t k = 0; k < n; ++k) p.origin[i + k] = static_cast<uint32_t>(begin + i);
      i += n;
    }
  }
  return p;
}

Piece slice(const Piece& p, size_t begin, size_t end) {
  Piece s;
  s.text.assign(p.text, begin, end - begin);
  s.track = p.track;
  if (p.track) {
    s.origin.assign(p.origin.begin() + begin, p.origin.begin() + end);
    // The slice starts where its first byte came from; an empty slice keeps the parent's shift.
    s.shift = begin < end ? p.origin[begin] : p.shift;
  }
  return s;
}

// Walks the old text with pos while emitting changes. A change <= 0 consumes one old character
// plus -change more; a change of 1 consumes none. For old text "abc" with [{A,0},{B,-1}], A takes
// a's origin, and B takes b's origin while also consuming c.
void transform(Piece& p, const std::vector<CharChange>& changes, size_t skip_chars) {
  const std::string& old = p.text;
  size_t pos = 0;  // byte offset in the old text of the next old character
  // The skipped characters produce no output, so their origins are dropped.
  for (size_t k = 0; k < skip_chars && pos < old.size(); ++k) pos += utf8_len(static_cast<unsigned char>(old[pos]));
  std::string text;
  text.reserve(old.size());
  std::vector<uint32_t> origin;
  if (p.track) origin.reserve(old.size());
  auto next_old = [&] {
    if (pos < old.size()) pos += utf8_len(static_cast<unsigned char>(old[pos]));
  };
  for (const CharChange& ch : changes) {
    if (p.track) {
      // An inserted character shares the origin of the byte before it.
      uint32_t o;
      if (ch.change > 0) {
        // An insertion at the very start has no byte before it, so it takes shift; the min guards
        // a pos that has run past the end.
        o = pos < 1 ? p.shift : p.origin[std::min(pos, p.origin.size()) - 1];
      } else {
        // Past the end of the old text, the last origin is used, or shift if there are no origins.
        o = pos < p.origin.size() ? p.origin[pos] : (p.origin.empty() ? p.shift : p.origin.back());
      }
      size_t before = text.size();
      append_utf8(text, ch.c);
      origin.insert(origin.end(), text.size() - before, o);
    } else {
      append_utf8(text, ch.c);
    }
    if (ch.change <= 0) next_old();
    for (int k = 0; k < -ch.change; ++k) next_old();
  }
  p.text = std::move(text);
  if (p.track) p.origin = std::move(origin);
}

// Gap bytes keep their origins. For text "a-b" with match [1,2) and content "__", the result is
// "a__b" with origins o0, o1, o1, o2. An empty match inserts content that takes the origin of the
// byte before it, or shift at offset 0.
void replace_spans(Piece& p, const std::vector<Span>& matches, std::string_view content) {
  if (matches.empty()) return;
  std::string text;
  text.reserve(p.text.size() + content.size() * matches.size());
  std::vector<uint32_t> origin;
  if (p.track) origin.reserve(p.origin.size() + content.size() * matches.size());
  size_t last = 0;
  for (const Span& m : matches) {
    // The matches must be sorted and disjoint so that m.first >= last.
    text.append(p.text, last, m.first - last);
    if (p.track) {
      origin.insert(origin.end(), p.origin.begin() + last, p.origin.begin() + m.first);
      // The replacement takes the origin of the last replaced byte.
      uint32_t o = m.second < 1 ? p.shift : p.origin[m.second - 1];
      origin.insert(origin.end(), content.size(), o);
    }
    text.append(content);
    last = m.second;
  }
  text.append(p.text, last, std::string::npos);
  if (p.track) origin.insert(origin.end(), p.origin.begin() + last, p.origin.end());
  p.text = std::move(text);
  if (p.track) p.origin = std::move(origin);
}

void strip(Piece& p, bool left, bool right) {
  std::string_view t = p.text;
  size_t begin = 0, end = t.size();
  if (left) {
    while (begin < end) {
      size_t n;
      if (!is_white_space(utf8_decode(t, begin, &n))) break;
      begin += n;
    }
  }
  if (right) {
    while (end > begin) {
      size_t s = utf8_prev(t, end), n;
      if (!is_white_space(utf8_decode(t, s, &n))) break;
      end = s;
    }
  }
  // Nothing was stripped, so the piece is left as it is.
  if (begin == 0 && end == t.size()) return;
  if (p.track) p.origin = std::vector<uint32_t>(p.origin.begin() + begin, p.origin.begin() + end);
  p.text = p.text.substr(begin, end - begin);
}

void prepend(Piece& p, std::string_view s) {
  if (p.text.empty()) return;
  p.text.insert(0, s);
  // The new bytes take the origin of the piece's first byte; the empty-piece return above keeps
  // front() from being called on an empty vector.
  if (p.track) p.origin.insert(p.origin.begin(), s.size(), p.origin.front());
}

// For size 5 and matches [(1,2)] with invert false, the events are (0,1) no-match, (1,2) match,
// (2,5) no-match; invert swaps every flag. An empty text gives one empty event.
std::vector<Event> events_of(size_t size, const std::vector<Span>& matches, bool invert) {
  std::vector<Event> ev;
  if (size == 0) {
    ev.push_back({{0, 0}, invert});
    return ev;
  }
  ev.reserve(matches.size() * 2 + 1);
  size_t prev = 0;
  for (const Span& m : matches) {
    if (prev != m.first) ev.push_back({{prev, m.first}, invert});
    ev.push_back({m, !invert});
    prev = m.second;
  }
  if (prev != size) ev.push_back({{prev, size}, invert});
  return ev;
}

// For text "a,b" with a match on ",": Removed gives "a","b"; Isolated gives "a",",","b";
// MergedWithPrevious gives "a,","b"; MergedWithNext scans backwards and gives "a",",b". Contiguous
// fuses runs of adjacent events that have the same flag.
void split_piece(const Piece& p, std::vector<Event> events, Behavior behavior, std::vector<Piece>& out) {
  struct Cut {
    Span span;
    bool remove;
  };
  std::vector<Cut> cuts;
  cuts.reserve(events.size());
  switch (behavior) {
    case Behavior::Removed:
      for (const Event& e : events) cuts.push_back({e.span, e.match});
      break;
    case Behavior::Isolated:
      for (const Event& e : events) cuts.push_back({e.span, false});
      break;
    case Behavior::Contiguous: {
      bool prev_match = false;
      for (const Event& e : events) {
        if (e.match == prev_match && !cuts.empty()) {
          cuts.back().span.second = e.span.second;
        } else {
          cuts.push_back({e.span, false});
        }
        prev_match = e.match;
      }
      break;
    }
    case Behavior::MergedWithPrevious: {
      bool prev_match = false;
      for (const Event& e : events) {
        if (e.match && !prev_match && !cuts.empty()) {
          cuts.back().span.second = e.span.second;
        } else {
          cuts.push_back({e.span, false});
        }
        prev_match = e.match;
      }
      break;
    }
    case Behavior::MergedWithNext: {
      bool prev_match = false;
      for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (it->match && !prev_match && !cuts.empty()) {
          cuts.back().span.first = it->span.first;
        } else {
          cuts.push_back({it->span, false});
        }
        prev_match = it->match;
      }
      std::reverse(cuts.begin(), cuts.end());
      break;
    }
  }
  for (const Cut& c : cuts) {
    // Removed cuts and empty cuts are dropped, so the single empty event of an empty text yields
    // no piece.
    if (c.remove || c.span.first == c.span.second) continue;
    // Even a cut over the whole piece is a slice: it starts where its
    // first byte came from.
    out.push_back(slice(p, c.span.first, c.span.second));
  }
}

}  // namespace tarnel::tok
