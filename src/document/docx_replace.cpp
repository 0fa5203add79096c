#include "document/docx_redactor.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "document/docx_part_redactor.hpp"
#include "document/docx_text.hpp"
#include "document/pattern_automaton.hpp"
#include "platform/unicode/utf8.hpp"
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

// Control characters XML 1.0 forbids even as references would make the part
// unreadable; a replacement text loses them.
std::string without_forbidden_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 || c == '\t' || c == '\n' || c == '\r') out.push_back(c);
  }
  return out;
}

// What to look for: each distinct original once, ranked by the first
// replacement that gives it (the order of the replacements is their rank).
struct Plan {
  std::vector<std::string> patterns;
  std::vector<std::uint32_t> rank;                // by pattern
  std::vector<std::string> text_new, cdata_new;  // by replacement
};

Plan make_plan(const std::vector<DocxReplacement>& replacements) {
  Plan plan;
  std::unordered_map<std::string, std::uint32_t> ids;
  for (std::uint32_t k = 0; k < replacements.size(); ++k) {
    const DocxReplacement& r = replacements[k];
    std::string plain_new = without_forbidden_controls(r.replacement);
    plan.text_new.push_back(escape_xml(plain_new));
    plan.cdata_new.push_back(std::move(plain_new));
    // Text holds no NUL and only whole characters: such an original is
    // found nowhere.
    if (r.original.empty() || r.original.find('\0') != std::string::npos || !is_valid_utf8(r.original)) continue;
    auto [it, fresh] = ids.try_emplace(r.original, static_cast<std::uint32_t>(plan.patterns.size()));
    if (fresh) {
      plan.patterns.push_back(r.original);
      plan.rank.push_back(k);
    }
  }
  return plan;
}

// One change to the part's bytes. A replaced stretch of text is one Replace
// (in the first piece of character data it touches) and a Delete for each
// further piece; CData marks the bounds of a CDATA section that changes.
enum class EditKind : std::uint8_t { Replace, Delete, CDataBegin, CDataEnd };
struct Edit {
  std::uint64_t start, end;
  std::uint32_t row;
  EditKind kind;
  bool cdata;
  bool markup;  // a tab or break element taken out: never the new text's place
};

// Stream bytes that stand for no part of the part (a paragraph's end) have
// this end; those that stand for a whole element (`<w:tab/>`) have their end
// marked with kMarkup.
constexpr std::uint64_t kSourceless = UINT64_MAX;
constexpr std::uint64_t kMarkup = std::uint64_t{1} << 63;

// The search over one stream of text: its bytes come in order, each with
// the part's bytes it stands for ([start, end); a reference stands for its
// whole text; a character that an element makes stands for none). Every
// occurrence of every original is found; occurrences that overlap are one
// stretch, replaced by the first-ranked row among them. A stretch is
// settled once the text has gone on by the longest original past its end;
// until then nothing at or after its start may be written out (`hold`).
class StreamSearch {
 public:
  StreamSearch(const Plan& plan, const PatternAutomaton& automaton, std::vector<std::size_t>& counts,
               std::vector<std::uint8_t>& seen)
      : plan_(plan), automaton_(automaton), counts_(counts), seen_(seen), longest_(automaton.longest_pattern()) {
    std::size_t ring = 1;
    while (ring <= longest_ + 1) ring <<= 1;
    mask_ = ring - 1;
    start_.assign(ring, 0);
    end_.assign(ring, 0);
  }

  void set_cdata(bool cdata) { cdata_ = cdata; }

  void feed(unsigned char c, std::uint64_t start, std::uint64_t end) {
    state_ = automaton_.next(state_, c);
    start_[pos_ & mask_] = start;
    end_[pos_ & mask_] = end;
    ++pos_;
    if (automaton_.matches(state_)) {
      automaton_.each_match(state_, [&](std::uint32_t p) {
        occurrence(pos_ - plan_.patterns[p].size(), pos_, plan_.rank[p], p);
      });
    }
    if (pos_ >= next_settle_) settle(pos_);
  }

  // The text ends here: what is open is settled and nothing found later
  // joins what came before.
  void finish() {
    settle(UINT64_MAX);
    state_ = automaton_.start();
    begin_ = pos_;
  }

  // Nothing this search will still change lies before this offset.
  std::uint64_t hold() const {
    if (first_ < clusters_.size()) return clusters_[first_].hold;
    const std::uint64_t from = pos_ + 1 > longest_ ? std::max(begin_, pos_ + 1 - longest_) : begin_;
    return from < pos_ ? start_[from & mask_] : UINT64_MAX;
  }

  bool has_ready() const { return head_ < settled_; }
  const Edit& ready() const { return edits_[head_]; }
  void pop() {
    if (++head_ == edits_.size() && first_ == clusters_.size()) {
      edits_.clear();
      clusters_.clear();
      head_ = settled_ = first_ = 0;
    }
  }

  // Puts a mark among the edits (nothing may be open): where a CDATA
  // section's content begins or ends.
  void mark(EditKind kind, std::uint64_t at) {
    edits_.push_back(Edit{at, at, 0, kind, true, false});
    settled_ = edits_.size();
  }

 private:
  struct Cluster {
    std::uint64_t start, end;  // stream positions
    std::uint32_t rank;
    std::size_t edits_begin;
    std::uint64_t hold;  // the part offset of its first byte
  };

  // The part's bytes of stream positions [a, b) (all in the ring) as edits
  // of the cluster whose edits begin at `first`.
  void add_edits(std::uint64_t a, std::uint64_t b, std::size_t first) {
    for (std::uint64_t p = a; p < b; ++p) {
      const std::uint64_t s = start_[p & mask_], raw_end = end_[p & mask_];
      if (raw_end == kSourceless) continue;
      const bool markup = (raw_end & kMarkup) != 0;
      const std::uint64_t e = raw_end & ~kMarkup;
      if (edits_.size() > first && s <= edits_.back().end && edits_.back().markup == markup) {
        edits_.back().end = std::max(edits_.back().end, e);
      } else {
        edits_.push_back(Edit{s, e, 0, EditKind::Delete, cdata_, markup});
      }
    }
  }

  void occurrence(std::uint64_t s, std::uint64_t e, std::uint32_t rank, std::uint32_t pattern) {
    seen_[pattern] = 1;
    // Occurrences come in the order of their ends, so the open clusters it
    // overlaps are the last ones.
    std::size_t i = clusters_.size();
    while (i > first_ && clusters_[i - 1].end > s) --i;
    if (i == clusters_.size()) {
      clusters_.push_back(Cluster{s, e, rank, edits_.size(), start_[s & mask_]});
      add_edits(s, e, clusters_.back().edits_begin);
    } else {
      Cluster& c = clusters_[i];
      for (std::size_t j = i; j < clusters_.size(); ++j) c.rank = std::min(c.rank, clusters_[j].rank);
      c.rank = std::min(c.rank, rank);
      // Everything from the later of the two starts on is within the
      // occurrence, so within the ring: its edits are made again.
      if (s <= c.start) {
        edits_.resize(c.edits_begin);
        c.start = s;
        c.hold = start_[s & mask_];
        add_edits(s, e, c.edits_begin);
      } else {
        edits_.resize(i + 1 < clusters_.size() ? clusters_[i + 1].edits_begin : edits_.size());
        add_edits(c.end, e, c.edits_begin);
      }
      c.end = std::max(c.end, e);
      clusters_.resize(i + 1);
    }
    next_settle_ = clusters_[first_].end + longest_;
  }

  void settle(std::uint64_t pos) {
    while (first_ < clusters_.size() && (pos == UINT64_MAX || clusters_[first_].end + longest_ <= pos)) {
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
  }

  const Plan& plan_;
  const PatternAutomaton& automaton_;
  std::vector<std::size_t>& counts_;
  std::vector<std::uint8_t>& seen_;
  const std::size_t longest_;
  std::size_t mask_ = 0;
  std::vector<std::uint64_t> start_, end_;  // by stream position, the last few
  std::uint32_t state_ = 0;
  std::uint64_t pos_ = 0, begin_ = 0;
  std::uint64_t next_settle_ = UINT64_MAX;
  bool cdata_ = false;
  std::vector<Cluster> clusters_;
  std::size_t first_ = 0;  // the first open cluster
  std::vector<Edit> edits_;
  std::size_t head_ = 0, settled_ = 0;  // [head_, settled_) may be written
};

// Writes the redacted part: the source bytes between edits, each edit's new
// text in its place. A "]]>" that a new text forms in CDATA content ends the
// section and opens the next one between its "]]" and its ">", so the text
// reads the same.
template <typename Sink>
class PartWriter {
 public:
  PartWriter(std::string_view xml, Sink& sink) : xml_(xml), sink_(sink) {}

  Status begin_cdata(std::uint64_t offset) {
    if (Status s = raw(offset); !s) return s;
    in_cdata_ = true;
    brackets_ = 0;
    return {};
  }
  Status end_cdata(std::uint64_t offset) {
    Status s = content(xml_.substr(copied_, offset - copied_));
    copied_ = offset;
    in_cdata_ = false;
    return s;
  }
  Status replace(std::uint64_t start, std::uint64_t end, std::string_view with) {
    if (Status s = content(xml_.substr(copied_, start - copied_)); !s) return s;
    copied_ = end;
    return content(with);
  }
  Status finish() { return raw(xml_.size()); }

 private:
  Status raw(std::uint64_t upto) {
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
// and field codes broken wherever other text comes between), and every
// other piece of character data and CDATA content alone.
template <typename Sink>
Status rewrite_part(std::string_view xml, const Plan& plan, const PatternAutomaton& automaton,
                    PartWriter<Sink>& writer, std::vector<std::size_t>& counts, std::vector<std::uint8_t>& seen) {
  std::vector<StreamSearch> searches;
  searches.reserve(kDocxStreams + 1);
  for (std::size_t k = 0; k <= kDocxStreams; ++k) searches.emplace_back(plan, automaton, counts, seen);
  StreamSearch& loose = searches[kDocxStreams];
  std::string scratch;
  Status status;

  // Writes every edit that lies before what a search may still change.
  auto flush = [&](std::uint64_t limit) -> Status {
    for (const StreamSearch& s : searches) limit = std::min(limit, s.hold());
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
          s = writer.replace(e.start, e.end, e.cdata ? plan.cdata_new[e.row] : plan.text_new[e.row]);
          break;
        case EditKind::Delete: s = writer.replace(e.start, e.end, {}); break;
        case EditKind::CDataBegin: s = writer.begin_cdata(e.start); break;
        case EditKind::CDataEnd: s = writer.end_cdata(e.start); break;
      }
      if (!s) return s;
      next->pop();
    }
  };
  auto break_others = [&](int keep) {
    for (int k = 1; k < static_cast<int>(kDocxStreams); ++k) {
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
        break_others(k);
        if (Status s = feed_escaped(searches[k], event->text, event->offset, scratch, flush); !s) return s;
        break;
      }
      case DocxTextKind::Char:
        break_others(0);
        searches[0].feed(static_cast<unsigned char>(event->ch), event->offset,
                         event->end != 0 ? event->end | kMarkup : kSourceless);
        break;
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
        for (StreamSearch& s : searches) s.finish();
        if (Status s = flush(UINT64_MAX); !s) return s;
        return writer.finish();
    }
    if (Status s = flush(event->offset); !s) return s;
  }
}

// The plan and its automaton, made once for every part of a package.
struct Replacer {
  explicit Replacer(const std::vector<DocxReplacement>& replacements)
      : plan(make_plan(replacements)), automaton(plan.patterns), rows(replacements.size()) {}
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
  seen.resize(replacer.plan.patterns.size(), 0);
  PartWriter<Sink> writer(xml, sink);
  if (replacer.plan.patterns.empty()) return writer.finish();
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
