#include "document/docx_redactor.hpp"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <utility>

#include "document/docx_new_text.hpp"
#include "document/docx_part_redactor.hpp"
#include "document/docx_text.hpp"
#include "document/pattern_automaton.hpp"
#include "platform/unicode/utf8.hpp"
#include "platform/unicode/word_edges.hpp"
#include "platform/xml/xml_tokenizer.hpp"

namespace tarnel {
namespace {

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The first and the last character of a text (valid UTF-8, not empty).
char32_t first_char(std::string_view text) { return decode_utf8(text, 0).code_point; }
char32_t last_char(std::string_view text) {
  return decode_utf8(text, floor_char_boundary(text, text.size() - 1)).code_point;
}

// What to look for: each distinct original once (texts equal under NFC are
// one), ranked by the first replacement that gives it (the order of the
// replacements is their rank), searched in each of its forms: as given,
// composed and decomposed. `patterns` and everything by pattern are by
// form; the texts themselves are let go once the automaton holds them.
struct Plan {
  std::vector<std::string> patterns;
  std::vector<std::uint32_t> length;             // by pattern
  std::vector<std::uint32_t> rank;               // by pattern
  std::vector<char32_t> first, last;             // by pattern: its edge characters
  // The new texts, each distinct one once: escaped for character data, as
  // it is for CDATA, percent-encoded for a link.
  struct NewText {
    std::string text, cdata, link;
  };
  std::vector<NewText> news;
  std::vector<std::uint32_t> new_of;  // by replacement
  const std::string& text_new(std::uint32_t row) const { return news[new_of[row]].text; }
  const std::string& cdata_new(std::uint32_t row) const { return news[new_of[row]].cdata; }
  const std::string& link_new(std::uint32_t row) const { return news[new_of[row]].link; }
};

Plan make_plan(const std::vector<DocxReplacement>& replacements) {
  Plan plan;
  // The ranks of the originals met so far, by a hash of their composed
  // text (equal hashes are told apart by the texts).
  std::unordered_multimap<std::size_t, std::uint32_t> ids;
  std::unordered_map<std::string_view, std::uint32_t> news;  // by new text as given
  for (std::uint32_t k = 0; k < replacements.size(); ++k) {
    const DocxReplacement& r = replacements[k];
    auto [known, first_time] = news.try_emplace(r.replacement, static_cast<std::uint32_t>(plan.news.size()));
    if (first_time) {
      std::string plain_new = without_forbidden_controls(r.replacement);
      plan.news.push_back(Plan::NewText{escape_xml(plain_new), plain_new, percent_encode(plain_new)});
    }
    plan.new_of.push_back(known->second);
    // Text holds no NUL and only whole characters: such an original is
    // found nowhere.
    if (r.original.empty() || r.original.find('\0') != std::string::npos || !is_valid_utf8(r.original)) continue;
    std::string composed = nfc(r.original);
    const std::size_t hash = std::hash<std::string>{}(composed);
    bool met = false;
    for (auto [at, end] = ids.equal_range(hash); at != end && !met; ++at) {
      met = nfc(replacements[at->second].original) == composed;
    }
    if (met) continue;
    ids.emplace(hash, k);
    std::string decomposed = nfd(r.original);
    for (std::string* form : {&composed, &decomposed}) {
      if (*form == r.original) continue;
      if (form == &decomposed && decomposed == composed) continue;
      plan.patterns.push_back(std::move(*form));
      plan.rank.push_back(k);
    }
    plan.patterns.push_back(r.original);
    plan.rank.push_back(k);
  }
  for (const std::string& p : plan.patterns) {
    plan.length.push_back(static_cast<std::uint32_t>(p.size()));
    plan.first.push_back(first_char(p));
    plan.last.push_back(last_char(p));
  }
  return plan;
}

// One change to the part's bytes. A replaced stretch of text is one Replace
// (in the first piece of character data it touches) and a Delete for each
// further piece; CData marks the bounds of a CDATA section that changes;
// Space writes xml:space="preserve" into a start tag (the attribute, or the
// value of the one there).
enum class EditKind : std::uint8_t { Replace, Delete, CDataBegin, CDataEnd, Space };
struct Edit {
  std::uint64_t start, end;
  std::uint32_t row;
  EditKind kind;
  bool cdata;
  bool markup;   // a tab or break element taken out: never the new text's place
  bool encoded;  // the stretch was percent-encoded in its link: so is the new text
  std::uint64_t element = 0;  // Space and the blanks it uncovers: their element
};

// Stream bytes that stand for no part of the part (a paragraph's end) have
// this end; those that stand for a whole element (`<w:tab/>`) have their end
// marked with kMarkup.
constexpr std::uint64_t kSourceless = UINT64_MAX;
constexpr std::uint64_t kMarkup = std::uint64_t{1} << 63;

// A stream element of more text than this is written out as it is searched,
// before its blanks are known.
constexpr std::uint64_t kHeldElement = 64 * 1024;

// The search over one stream of text: its bytes come in order, each with
// the part's bytes it stands for ([start, end); a reference stands for its
// whole text; a character that an element makes stands for none). Every
// occurrence of every original is found that stands as a whole word where
// the original begins or ends with a letter or digit of a script written
// with blanks (word_edges.hpp: the character before it and the one after it
// in the stream decide; the stream's ends count as none, blanks trimmed off
// a piece's edge as a blank). Occurrences that overlap are one stretch,
// replaced by the first-ranked row among them. A stretch is settled once no
// occurrence still to come can overlap it: until then nothing at or after
// its start may be written out (`hold`), nor anything after the start tag
// of its element while that element's blanks may still have to be kept.
class StreamSearch {
 public:
  StreamSearch(const Plan& plan, const PatternAutomaton& automaton, std::vector<std::size_t>& counts,
               std::vector<std::uint8_t>& seen)
      : plan_(plan), automaton_(automaton), counts_(counts), seen_(seen), longest_(automaton.longest_pattern()) {
    std::size_t ring = 1;
    while (ring <= longest_ + 16) ring <<= 1;
    mask_ = ring - 1;
    start_.assign(ring, 0);
    end_.assign(ring, 0);
    before_.assign(ring, 0);
    byte_.assign(ring, 0);
    encoded_.assign(ring, 0);
  }

  void set_cdata(bool cdata) { cdata_ = cdata; }
  // Field codes: %XX and, in a link's query, "+" read as what they encode.
  void set_links(bool links) { links_ = links; }

  // A piece of a stream element begins (its bytes follow).
  void begin_piece(const DocxTextEvent& e) {
    // Pieces go once nothing can change them any more, except those of an
    // element whose blanks may still have to be kept.
    const std::uint64_t low = low_offset();
    std::uint64_t keep = e.element;
    for (const Piece& p : pieces_) {
      if (p.pe > low) {
        keep = p.element;
        break;
      }
    }
    while (!pieces_.empty()) {
      const Piece& f = pieces_.front();
      if (f.pe > low || ((f.element == keep || f.element == e.element) && e.raw_end - f.space_start <= kHeldElement) ||
          (judged_ != nullptr && f.element == judged_->element)) {
        break;
      }
      pieces_.pop_front();
    }
    pieces_.push_back(Piece{e.offset, e.offset + e.text.size(), e.raw_offset, e.raw_end, e.element, e.space_start,
                            e.space_end, e.has_space, e.preserve, e.raw_end - e.space_start <= kHeldElement});
    if (marked_ == e.element && marked_ != 0) uncover(pieces_.back());
    open_ = true;
    // Blanks a reader trims still part words for the readers that keep
    // them: "Alex " and "Kowalczyk" in two runs are two words.
    if (e.raw_offset < e.offset) complete(' ', pos_);
    trailing_blank_ = e.offset + e.text.size() < e.raw_end;
  }
  // The piece's bytes have all come.
  void end_piece() {
    flush_percent();
    if (trailing_blank_) complete(' ', pos_);
  }
  // Whether the element of the last piece is still open.
  void set_open(bool open) { open_ = open; }
  // Judges the piece whose edits were noted once no edit can come to it.
  void sweep() {
    if (judged_ != nullptr && low_offset() >= judged_->pe) judge();
  }

  void feed(unsigned char c, std::uint64_t start, std::uint64_t end) {
    if (!links_) return step(c, start, end, false);
    // Decoding: a "%" and up to two hex digits wait for what follows.
    if (held_ == 0) {
      if (c == '%') {
        hold_byte(c, start, end);
        return;
      }
      if (c == '?') query_ = true;
      if (c == '"' || is_xml_space(static_cast<char>(c))) query_ = false;
      if (c == '+' && query_) return step(' ', start, end, true);
      return step(c, start, end, false);
    }
    if (hex(c) < 0) {
      flush_percent();
      return feed(c, start, end);
    }
    if (held_ == 1) {
      hold_byte(c, start, end);
      return;
    }
    const unsigned char decoded = static_cast<unsigned char>(hex(held_bytes_[1]) * 16 + hex(c));
    const std::uint64_t from = held_start_[0];
    held_ = 0;
    step(decoded, from, end, true);
  }

  // The text ends here: what is open is settled and nothing found later
  // joins what came before.
  void finish() {
    flush_percent();
    if (need_ > 0) complete(REPLACEMENT_CHARACTER, char_start_);
    complete(0, pos_);
    settle(UINT64_MAX);
    judge();
    state_ = automaton_.start();
    begin_ = pos_;
    last_cp_ = 0;
    need_ = 0;
    query_ = false;
  }

  // Nothing this search will still change lies before this offset.
  std::uint64_t hold() const {
    const std::uint64_t offset = low_offset();
    const Piece* p = offset == UINT64_MAX ? nullptr : piece_at(offset);
    std::uint64_t hold = p != nullptr && !p->preserve && p->small ? std::min(offset, p->space_start) : offset;
    // A piece being judged may still have its element marked.
    if (judged_ != nullptr) hold = std::min(hold, judged_->space_start);
    // More of the open element may come, whose blanks may have to be kept.
    if (open_ && !pieces_.empty()) {
      const Piece& last = pieces_.back();
      if (!last.preserve && last.small) hold = std::min(hold, last.space_start);
    }
    return hold;
  }

  bool has_ready() const { return head_ < settled_ || mark_head_ < marks_.size(); }
  const Edit& ready() const { return from_marks() ? marks_[mark_head_] : edits_[head_]; }
  void pop() {
    if (from_marks()) {
      if (++mark_head_ == marks_.size()) {
        marks_.clear();
        mark_head_ = 0;
      }
      return;
    }
    if (++head_ == edits_.size() && first_ == clusters_.size()) {
      edits_.clear();
      clusters_.clear();
      head_ = settled_ = first_ = 0;
    }
  }

  // Puts a mark among the edits (nothing may be open): where a CDATA
  // section's content begins or ends.
  void mark(EditKind kind, std::uint64_t at) {
    edits_.push_back(Edit{at, at, 0, kind, true, false, false});
    settled_ = edits_.size();
  }

 private:
  struct Cluster {
    std::uint64_t start, end;  // stream positions
    std::uint32_t rank;
    std::size_t edits_begin;
    std::uint64_t hold;    // the part offset of its first byte
    bool before_blank;     // the stream byte before it is a blank as written
    bool encoded;
  };
  struct Candidate {
    std::uint64_t start, end;
    std::uint32_t pattern;
  };
  // A settled edit of the piece being judged: whether it puts a new text
  // there and whether that begins or ends with a blank, and whether the
  // bytes just before and just after it are blanks.
  struct PieceEdit {
    std::uint64_t start, end;
    bool has_new, first_blank, last_blank, before_blank, after_blank;
  };
  // A piece of a stream element, as the walker reported it.
  struct Piece {
    std::uint64_t ps, pe;                // its text, trimmed
    std::uint64_t raw_start, raw_end;    // its character data
    std::uint64_t element;
    std::uint64_t space_start, space_end;
    bool has_space, preserve, small;
  };

  static int hex(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  void hold_byte(unsigned char c, std::uint64_t start, std::uint64_t end) {
    held_bytes_[held_] = c;
    held_start_[held_] = start;
    held_end_[held_] = end;
    ++held_;
  }
  // A "%" that turned out to encode nothing reads as it stands.
  void flush_percent() {
    const std::size_t n = held_;
    held_ = 0;
    for (std::size_t i = 0; i < n; ++i) step(held_bytes_[i], held_start_[i], held_end_[i], false);
  }

  bool from_marks() const {
    if (mark_head_ >= marks_.size()) return false;
    return head_ >= settled_ || marks_[mark_head_].start < edits_[head_].start;
  }

  // The part offset of the earliest stream byte this search may still
  // change (an open stretch, an occurrence waiting for its next character,
  // one still to come), or UINT64_MAX.
  std::uint64_t low_offset() const {
    std::uint64_t q = UINT64_MAX;
    for (const Candidate& c : pending_) q = std::min(q, c.start);
    const std::uint64_t from = pos_ + 1 > longest_ ? std::max(begin_, pos_ + 1 - longest_) : begin_;
    if (from < pos_) q = std::min(q, from);
    std::uint64_t offset = q == UINT64_MAX ? UINT64_MAX : start_[q & mask_];
    if (first_ < clusters_.size()) offset = std::min(offset, clusters_[first_].hold);
    return offset;
  }

  // The piece whose text holds the part offset, if it is still known.
  const Piece* piece_at(std::uint64_t offset) const {
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                               [](std::uint64_t o, const Piece& p) { return o < p.ps; });
    if (it == pieces_.begin()) return nullptr;
    --it;
    return offset < it->pe ? &*it : nullptr;
  }

  // One byte of the stream's text, as the search reads it.
  void step(unsigned char c, std::uint64_t start, std::uint64_t end, bool encoded) {
    decode(c);
    const std::size_t slot = pos_ & mask_;
    start_[slot] = start;
    end_[slot] = end;
    byte_[slot] = c;
    encoded_[slot] = encoded;
    state_ = automaton_.next(state_, c);
    ++pos_;
    if (automaton_.matches(state_)) {
      automaton_.each_match(state_, [&](std::uint32_t p) { candidate(pos_ - plan_.length[p], pos_, p); });
    }
    if (pos_ >= next_settle_) settle(pos_);
  }

  // Follows the characters of the text, so that each position knows the
  // character before it and an occurrence waiting for the character after
  // it gets it when it is whole.
  void decode(unsigned char u) {
    if (need_ > 0 && (u & 0xC0) == 0x80) {
      cp_ = (cp_ << 6) | (u & 0x3F);
      if (--need_ == 0) {
        // Overlong forms, surrogates and what lies past U+10FFFF are no
        // characters.
        const std::size_t length = pos_ + 1 - char_start_;
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        const bool valid = cp_ >= least && cp_ <= 0x10FFFF && (cp_ < 0xD800 || cp_ > 0xDFFF);
        complete(valid ? cp_ : REPLACEMENT_CHARACTER, char_start_);
      }
      before_[pos_ & mask_] = last_cp_;
      return;
    }
    if (need_ > 0) {
      need_ = 0;
      complete(REPLACEMENT_CHARACTER, char_start_);
    }
    before_[pos_ & mask_] = last_cp_;
    char_start_ = pos_;
    if (u < 0x80) {
      complete(u, pos_);
    } else if (u >= 0xC2 && u <= 0xDF) {
      cp_ = u & 0x1F;
      need_ = 1;
    } else if (u >= 0xE0 && u <= 0xEF) {
      cp_ = u & 0x0F;
      need_ = 2;
    } else if (u >= 0xF0 && u <= 0xF4) {
      cp_ = u & 0x07;
      need_ = 3;
    } else {
      complete(REPLACEMENT_CHARACTER, pos_);
    }
  }

  // The character that begins at stream position `at` is whole (0: the
  // text ends at `at`): occurrences that end there learn what follows them.
  void complete(char32_t cp, std::uint64_t at) {
    if (cp != 0) last_cp_ = cp;
    if (pending_.empty()) return;
    std::size_t kept = 0;
    for (const Candidate& c : pending_) {
      if (c.end > at) {
        pending_[kept++] = c;
      } else if (word_edges_allow(0, plan_.first[c.pattern], plan_.last[c.pattern], cp)) {
        occurrence(c.start, c.end, plan_.rank[c.pattern], c.pattern);
      }
    }
    pending_.resize(kept);
  }

  // An occurrence the automaton found: it stands if the word rule lets it.
  void candidate(std::uint64_t s, std::uint64_t e, std::uint32_t p) {
    const char32_t first = plan_.first[p], last = plan_.last[p];
    const char32_t before = s > begin_ ? before_[s & mask_] : 0;
    if (!word_edges_allow(before, first, last, 0)) return;
    if (is_spaced_word_char(last)) {
      pending_.push_back(Candidate{s, e, p});
      return;
    }
    occurrence(s, e, plan_.rank[p], p);
  }

  // The part's bytes of stream positions [a, b) (all in the ring) as edits
  // of the cluster whose edits begin at `first`.
  void add_edits(std::uint64_t a, std::uint64_t b, std::size_t first, bool& encoded) {
    for (std::uint64_t p = a; p < b; ++p) {
      const std::uint64_t s = start_[p & mask_], raw_end = end_[p & mask_];
      encoded = encoded || encoded_[p & mask_];
      if (raw_end == kSourceless) continue;
      const bool markup = (raw_end & kMarkup) != 0;
      const std::uint64_t e = raw_end & ~kMarkup;
      if (edits_.size() > first && s <= edits_.back().end && edits_.back().markup == markup) {
        edits_.back().end = std::max(edits_.back().end, e);
      } else {
        edits_.push_back(Edit{s, e, 0, EditKind::Delete, cdata_, markup, false});
      }
    }
  }

  void occurrence(std::uint64_t s, std::uint64_t e, std::uint32_t rank, std::uint32_t pattern) {
    seen_[pattern] = 1;
    // Occurrences come in the order of their ends, so the open clusters it
    // overlaps are the last ones.
    std::size_t i = clusters_.size();
    while (i > first_ && clusters_[i - 1].end > s) --i;
    const bool before = s > begin_ && raw_blank(s - 1);
    if (i == clusters_.size()) {
      clusters_.push_back(Cluster{s, e, rank, edits_.size(), start_[s & mask_], before, false});
      add_edits(s, e, clusters_.back().edits_begin, clusters_.back().encoded);
    } else {
      Cluster& c = clusters_[i];
      for (std::size_t j = i; j < clusters_.size(); ++j) {
        c.rank = std::min(c.rank, clusters_[j].rank);
        c.encoded = c.encoded || clusters_[j].encoded;
      }
      c.rank = std::min(c.rank, rank);
      // Everything from the later of the two starts on is within the
      // occurrence, so within the ring: its edits are made again.
      if (s <= c.start) {
        edits_.resize(c.edits_begin);
        c.start = s;
        c.hold = start_[s & mask_];
        c.before_blank = before;
        add_edits(s, e, c.edits_begin, c.encoded);
      } else {
        edits_.resize(i + 1 < clusters_.size() ? clusters_[i + 1].edits_begin : edits_.size());
        add_edits(c.end, e, c.edits_begin, c.encoded);
      }
      c.end = std::max(c.end, e);
      clusters_.resize(i + 1);
    }
    next_settle_ = clusters_[first_].end + longest_;
  }

  // Whether the stream byte at position `p` (in the ring) stands for one
  // blank as the part writes it, which a reader trims at a piece's edge.
  bool raw_blank(std::uint64_t p) const {
    const std::size_t slot = p & mask_;
    return !encoded_[slot] && end_[slot] != kSourceless && (end_[slot] & kMarkup) == 0 &&
           end_[slot] - start_[slot] == 1 && is_xml_space(static_cast<char>(byte_[slot]));
  }

  // Notes a settled edit in the piece of text it changes; a piece is judged
  // once all its edits are known (judge()).
  void note_edit(const Cluster& c, const Edit& edit) {
    if (edit.markup || edit.cdata) return;
    const Piece* p = piece_at(edit.start);
    if (p == nullptr || p->preserve || !p->small) return;
    if (judged_ != nullptr && judged_->ps != p->ps) judge();
    judged_ = p;
    const std::string_view with =
        edit.kind == EditKind::Replace ? std::string_view(edit.encoded ? plan_.link_new(edit.row) : plan_.cdata_new(edit.row))
                                       : std::string_view();
    PieceEdit e{edit.start, edit.end, !with.empty(), !with.empty() && is_xml_space(with.front()),
                !with.empty() && is_xml_space(with.back()), c.before_blank, c.end < pos_ && raw_blank(c.end)};
    piece_edits_.push_back(e);
  }

  // The piece's text as edited: when it would begin or end with a blank (a
  // new text's, or one the edits uncovered), which a reader would drop, its
  // element is marked to keep its blanks.
  void judge() {
    const Piece* p = judged_;
    judged_ = nullptr;
    if (p == nullptr || piece_edits_.empty()) return;
    const std::vector<PieceEdit>& e = piece_edits_;
    const std::size_t n = e.size();
    // From the start: the first character left, or a new text's first.
    bool blank = false;
    std::uint64_t at = p->ps;
    std::size_t i = 0;
    for (; i < n && e[i].start == at && !e[i].has_new; ++i) at = e[i].end;
    if (i < n && e[i].start == at) {
      blank = e[i].first_blank;
    } else if (i > 0 && at < p->pe) {
      blank = e[i - 1].after_blank;
    }
    // From the end, likewise.
    at = p->pe;
    std::size_t j = n;
    for (; j > 0 && e[j - 1].end == at && !e[j - 1].has_new; --j) at = e[j - 1].start;
    if (j > 0 && e[j - 1].end == at) {
      blank = blank || e[j - 1].last_blank;
    } else if (j < n && at > p->ps) {
      blank = blank || e[j].before_blank;
    }
    piece_edits_.clear();
    if (!blank || p->element == marked_) return;
    marked_ = p->element;
    push_mark(Edit{p->space_start, p->space_end, 0, EditKind::Space, false, false, false, p->element});
    for (const Piece& q : pieces_) {
      if (q.element == p->element) uncover(q);
    }
  }

  // The blanks a marked element's piece had trimmed away go, so that it
  // reads as before.
  void uncover(const Piece& q) {
    if (q.raw_start < q.ps) push_mark(Edit{q.raw_start, q.ps, 0, EditKind::Delete, false, false, false, q.element});
    if (q.pe < q.raw_end) push_mark(Edit{q.pe, q.raw_end, 0, EditKind::Delete, false, false, false, q.element});
  }
  void push_mark(const Edit& e) {
    if (!marks_.empty() && marks_.back().end > e.start) return;
    marks_.push_back(e);
  }

  void settle(std::uint64_t pos) {
    std::uint64_t waiting = UINT64_MAX;
    for (const Candidate& c : pending_) waiting = std::min(waiting, c.start);
    while (first_ < clusters_.size() &&
           (pos == UINT64_MAX || (clusters_[first_].end + longest_ <= pos && waiting >= clusters_[first_].end))) {
      const Cluster& c = clusters_[first_];
      const std::size_t end = first_ + 1 < clusters_.size() ? clusters_[first_ + 1].edits_begin : edits_.size();
      // The new text goes into the first piece of text; a stretch of
      // characters that elements make only (tabs, breaks) has none.
      std::size_t at = c.edits_begin;
      while (at < end && edits_[at].markup) ++at;
      if (at < end) {
        edits_[at].kind = EditKind::Replace;
        edits_[at].row = c.rank;
        ++counts_[c.rank];
      }
      for (std::size_t k = c.edits_begin; k < end; ++k) {
        edits_[k].encoded = c.encoded;
        note_edit(c, edits_[k]);
      }
      settled_ = end;
      ++first_;
    }
    next_settle_ = first_ < clusters_.size() ? clusters_[first_].end + longest_ : UINT64_MAX;
    if (first_ == clusters_.size() && head_ == edits_.size()) {
      edits_.clear();
      clusters_.clear();
      head_ = settled_ = first_ = 0;
    } else if (head_ > 4096 && head_ * 2 > edits_.size()) {
      edits_.erase(edits_.begin(), edits_.begin() + static_cast<std::ptrdiff_t>(head_));
      for (std::size_t j = first_; j < clusters_.size(); ++j) clusters_[j].edits_begin -= head_;
      settled_ -= head_;
      head_ = 0;
    }
    if (first_ > 4096 && first_ * 2 > clusters_.size()) {
      clusters_.erase(clusters_.begin(), clusters_.begin() + static_cast<std::ptrdiff_t>(first_));
      first_ = 0;
    }
    if (mark_head_ > 4096 && mark_head_ * 2 > marks_.size()) {
      marks_.erase(marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(mark_head_));
      mark_head_ = 0;
    }
  }

  const Plan& plan_;
  const PatternAutomaton& automaton_;
  std::vector<std::size_t>& counts_;
  std::vector<std::uint8_t>& seen_;
  const std::size_t longest_;
  std::size_t mask_ = 0;
  // By stream position, the last few: the part's bytes each stands for, the
  // character before it, the byte itself, whether it was percent-encoded.
  std::vector<std::uint64_t> start_, end_;
  std::vector<char32_t> before_;
  std::vector<unsigned char> byte_, encoded_;
  std::uint32_t state_ = 0;
  std::uint64_t pos_ = 0, begin_ = 0;
  std::uint64_t next_settle_ = UINT64_MAX;
  bool cdata_ = false;
  // The characters: the last whole one, the one being read.
  char32_t last_cp_ = 0, cp_ = 0;
  std::size_t need_ = 0;
  std::uint64_t char_start_ = 0;
  std::vector<Candidate> pending_;  // waiting for the character after them
  // Link decoding: the bytes of a "%XX" so far, and whether a "?" came.
  bool links_ = false, query_ = false;
  std::size_t held_ = 0;
  unsigned char held_bytes_[2] = {};
  std::uint64_t held_start_[2] = {}, held_end_[2] = {};
  std::deque<Piece> pieces_;
  bool trailing_blank_ = false;  // the piece being fed had blanks trimmed at its end
  const Piece* judged_ = nullptr;  // the piece whose edits are being noted
  std::vector<PieceEdit> piece_edits_;
  bool open_ = false;  // the element of the last piece
  std::uint64_t marked_ = 0;  // the last element marked to keep its blanks
  std::vector<Cluster> clusters_;
  std::size_t first_ = 0;  // the first open cluster
  std::vector<Edit> edits_;
  std::size_t head_ = 0, settled_ = 0;  // [head_, settled_) may be written
  std::vector<Edit> marks_;             // Space edits and the blanks they uncover, in order
  std::size_t mark_head_ = 0;
};

// Writes the redacted part: the source bytes between edits, each edit's new
// text in its place. A "]]>" that a new text forms in CDATA content ends the
// section and opens the next one between its "]]" and its ">", so the text
// reads the same. The edits must come in the order of the part: one that
// would go back over what was written fails, and nothing more is written.
template <typename Sink>
class PartWriter {
 public:
  PartWriter(std::string_view xml, Sink& sink) : xml_(xml), sink_(sink) {}

  // How far the part is written.
  std::uint64_t copied() const { return copied_; }

  Status begin_cdata(std::uint64_t offset) {
    if (Status s = raw(offset); !s) return s;
    in_cdata_ = true;
    brackets_ = 0;
    return {};
  }
  Status end_cdata(std::uint64_t offset) {
    if (Status s = forward(offset, offset); !s) return s;
    Status s = content(xml_.substr(copied_, offset - copied_));
    copied_ = offset;
    in_cdata_ = false;
    return s;
  }
  Status replace(std::uint64_t start, std::uint64_t end, std::string_view with) {
    if (Status s = forward(start, end); !s) return s;
    if (Status s = content(xml_.substr(copied_, start - copied_)); !s) return s;
    copied_ = end;
    return content(with);
  }
  // Markup written in place of [start, end), never CDATA content.
  Status markup(std::uint64_t start, std::uint64_t end, std::string_view with) {
    if (Status s = forward(start, end); !s) return s;
    if (Status s = raw(start); !s) return s;
    copied_ = end;
    return with.empty() ? Status{} : sink_(with);
  }
  Status finish() { return raw(xml_.size()); }

 private:
  Status forward(std::uint64_t start, std::uint64_t end) const {
    if (start < copied_ || end < start || end > xml_.size()) {
      return fail("an edit at byte " + std::to_string(start) + " goes back before byte " + std::to_string(copied_) +
                  ", which is written already");
    }
    return {};
  }
  Status raw(std::uint64_t upto) {
    if (Status s = forward(upto, upto); !s) return s;
    std::string_view piece = xml_.substr(copied_, upto - copied_);
    copied_ = upto;
    return piece.empty() ? Status{} : sink_(piece);
  }
  Status content(std::string_view text) {
    if (!in_cdata_) return text.empty() ? Status{} : sink_(text);
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '>' && brackets_ >= 2) {
        if (Status s = sink_(text.substr(from, i - from)); !s) return s;
        if (Status s = sink_("]]><![CDATA["); !s) return s;
        from = i;
      }
      brackets_ = c == ']' ? brackets_ + 1 : 0;
    }
    return from == text.size() ? Status{} : sink_(text.substr(from));
  }

  std::string_view xml_;
  Sink& sink_;
  std::uint64_t copied_ = 0;
  bool in_cdata_ = false;
  std::size_t brackets_ = 0;
};

// Tokenizes the part and checks the references of its character data, as
// the text reader does: a part this refuses is refused by both.
Status check_part(std::string_view xml) {
  XmlTokenizer tokenizer(xml, XmlOptions{.trim_text = false});
  for (;;) {
    auto event = tokenizer.next();
    if (!event) return fail(event.error());
    if (event->kind == XmlEventKind::End) return {};
    if (event->kind == XmlEventKind::Text) {
      if (Status s = xml_check_references(event->text, event->offset); !s) return s;
    }
  }
}

// Feeds raw character data to a search, references expanded, each byte
// with the part's bytes it comes from. Every so often `flush(offset)` may
// write out what lies before `offset`, so that a long piece holds no long
// list of edits.
template <typename Flush>
Status feed_escaped(StreamSearch& search, std::string_view raw, std::uint64_t base, std::string& scratch,
                    Flush&& flush) {
  constexpr std::size_t kStep = 64 * 1024;
  std::size_t i = 0, next_flush = kStep;
  while (i < raw.size()) {
    if (i >= next_flush) {
      if (Status s = flush(base + i); !s) return s;
      next_flush = i + kStep;
    }
    std::size_t amp = raw.find('&', i);
    const std::size_t plain_end = std::min(amp == std::string_view::npos ? raw.size() : amp, next_flush);
    for (; i < plain_end; ++i) search.feed(static_cast<unsigned char>(raw[i]), base + i, base + i + 1);
    if (amp == std::string_view::npos || i < amp) continue;
    std::size_t semi = raw.find(';', amp);
    if (semi == std::string_view::npos) semi = raw.size() - 1;
    std::string_view reference = raw.substr(amp, semi + 1 - amp);
    scratch.assign(reference);
    auto n = xml_unescape_to(scratch, scratch.data(), base + amp);
    if (!n) return fail(n.error());
    for (std::size_t k = 0; k < *n; ++k) {
      search.feed(static_cast<unsigned char>(scratch[k]), base + amp, base + semi + 1);
    }
    i = semi + 1;
  }
  return {};
}

// Searches every text of a checked part and writes the part through
// `writer`: the streams of docx_text.hpp, each as one text (deleted text
// and field codes broken wherever other text comes between; field codes
// read with their links decoded), and every other piece of character data
// and CDATA content alone.
template <typename Sink>
Status rewrite_part(std::string_view xml, const Plan& plan, const PatternAutomaton& automaton,
                    PartWriter<Sink>& writer, std::vector<std::size_t>& counts, std::vector<std::uint8_t>& seen) {
  std::vector<StreamSearch> searches;
  searches.reserve(kDocxStreams + 1);
  for (std::size_t k = 0; k <= kDocxStreams; ++k) searches.emplace_back(plan, automaton, counts, seen);
  searches[static_cast<int>(DocxStream::Field)].set_links(true);
  searches[static_cast<int>(DocxStream::DeletedField)].set_links(true);
  StreamSearch& loose = searches[kDocxStreams];
  std::string scratch;
  // The element whose xml:space could not be written (its start tag was
  // out already): its blanks stay as they are.
  std::uint64_t unmarked = 0;

  // Writes every edit that lies before what a search may still change.
  auto flush = [&](std::uint64_t limit) -> Status {
    for (StreamSearch& s : searches) {
      s.sweep();
      limit = std::min(limit, s.hold());
    }
    for (;;) {
      StreamSearch* next = nullptr;
      for (StreamSearch& s : searches) {
        if (s.has_ready() && (next == nullptr || s.ready().start < next->ready().start)) next = &s;
      }
      if (next == nullptr || (limit != UINT64_MAX && next->ready().start >= limit)) return {};
      const Edit& e = next->ready();
      Status s;
      switch (e.kind) {
        case EditKind::Replace:
          s = writer.replace(e.start, e.end,
                             e.encoded ? plan.link_new(e.row) : e.cdata ? plan.cdata_new(e.row) : plan.text_new(e.row));
          break;
        case EditKind::Delete:
          if (e.element == 0) {
            s = writer.replace(e.start, e.end, {});
          } else if (e.element != unmarked) {
            s = writer.markup(e.start, e.end, {});
          }
          break;
        case EditKind::CDataBegin: s = writer.begin_cdata(e.start); break;
        case EditKind::CDataEnd: s = writer.end_cdata(e.start); break;
        case EditKind::Space:
          if (e.start < writer.copied()) {
            unmarked = e.element;
          } else {
            s = writer.markup(e.start, e.end, e.start == e.end ? " xml:space=\"preserve\"" : "preserve");
          }
          break;
      }
      if (!s) return s;
      next->pop();
    }
  };
  auto break_others = [&](int keep) {
    for (int k = 1; k <= static_cast<int>(DocxStream::DeletedField); ++k) {
      if (k != keep) searches[k].finish();
    }
  };

  DocxTextWalker walker(xml);
  for (;;) {
    auto event = walker.next();
    if (!event) return fail(event.error());
    switch (event->kind) {
      case DocxTextKind::Piece: {
        const int k = static_cast<int>(event->stream);
        // A piece of blanks only reads as nothing and breaks nothing.
        if (!event->text.empty()) break_others(k);
        searches[k].begin_piece(*event);
        if (Status s = feed_escaped(searches[k], event->text, event->offset, scratch, flush); !s) return s;
        searches[k].end_piece();
        break;
      }
      case DocxTextKind::Char: {
        const int k = static_cast<int>(event->stream);
        break_others(k);
        searches[k].feed(static_cast<unsigned char>(event->ch), event->offset,
                         event->end != 0 ? event->end | kMarkup : kSourceless);
        break;
      }
      case DocxTextKind::Loose:
        if (Status s = feed_escaped(loose, event->text, event->offset, scratch, flush); !s) return s;
        loose.finish();
        break;
      case DocxTextKind::CData: {
        // Its content is written between marks, so that a "]]>" a new text
        // forms there is split.
        const std::string_view text = event->text;
        loose.mark(EditKind::CDataBegin, event->offset);
        loose.set_cdata(true);
        for (std::size_t i = 0; i < text.size(); ++i) {
          if (i % (64 * 1024) == 0 && i > 0) {
            if (Status s = flush(event->offset + i); !s) return s;
          }
          loose.feed(static_cast<unsigned char>(text[i]), event->offset + i, event->offset + i + 1);
        }
        loose.finish();
        loose.set_cdata(false);
        loose.mark(EditKind::CDataEnd, event->offset + text.size());
        break;
      }
      case DocxTextKind::End:
        for (StreamSearch& s : searches) {
          s.set_open(false);
          s.finish();
        }
        if (Status s = flush(UINT64_MAX); !s) return s;
        return writer.finish();
    }
    for (std::size_t k = 0; k < kDocxStreams; ++k) searches[k].set_open(walker.open(static_cast<DocxStream>(k)));
    if (Status s = flush(event->offset); !s) return s;
  }
}

// The plan and its automaton, made once for every part of a package.
struct Replacer {
  explicit Replacer(const std::vector<DocxReplacement>& replacements)
      : plan(make_plan(replacements)), automaton(plan.patterns), rows(replacements.size()) {
    std::vector<std::string>().swap(plan.patterns);
  }
  Plan plan;
  PatternAutomaton automaton;
  std::size_t rows;
};

// Checks the part (unless `checked`) and writes it redacted to `sink`. A
// part that does not check fails before anything reaches the sink, with the
// parser's text. `counts` gets each replacement's stretches added, `seen`
// marks each pattern found.
template <typename Sink>
Status redact_part(std::string_view xml, const Replacer& replacer, Sink& sink, std::vector<std::size_t>& counts,
                   std::vector<std::uint8_t>& seen, bool checked = false) {
  if (!checked) {
    if (Status s = check_part(xml); !s) return s;
  }
  counts.resize(replacer.rows, 0);
  seen.resize(replacer.plan.length.size(), 0);
  PartWriter<Sink> writer(xml, sink);
  if (replacer.plan.length.empty()) return writer.finish();
  return rewrite_part(xml, replacer.plan, replacer.automaton, writer, counts, seen);
}

}  // namespace

Result<std::string> redact_document_xml(std::string_view xml,
                                        const std::vector<DocxReplacement>& replacements,
                                        std::vector<std::size_t>* counts) {
  if (counts) counts->clear();  // nothing was searched: no row "matched nothing"
  std::string out;
  out.reserve(xml.size());
  auto sink = [&](std::string_view piece) -> Status {
    out.append(piece);
    return {};
  };
  Replacer replacer(replacements);
  std::vector<std::size_t> found;
  std::vector<std::uint8_t> seen;
  if (Status s = redact_part(xml, replacer, sink, found, seen); !s) return fail(s.error());
  if (counts) *counts = std::move(found);
  return out;
}

// The plan is made once for every part of a package.
struct DocxPartRedactor::Impl {
  explicit Impl(const std::vector<DocxReplacement>& replacements) : replacer(replacements) {}
  Replacer replacer;
};

DocxPartRedactor::DocxPartRedactor(const std::vector<DocxReplacement>& replacements)
    : impl_(std::make_unique<Impl>(replacements)) {}
DocxPartRedactor::~DocxPartRedactor() = default;

Status DocxPartRedactor::check(std::string_view xml) { return check_part(xml); }

Status DocxPartRedactor::redact(std::string_view xml, const std::function<Status(std::string_view)>& sink,
                                std::vector<std::size_t>& counts, bool checked) const {
  std::vector<std::uint8_t> seen;
  auto call = [&](std::string_view piece) -> Status { return sink(piece); };
  return redact_part(xml, impl_->replacer, call, counts, seen, checked);
}

}  // namespace tarnel
