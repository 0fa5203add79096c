#include "document/docx_redactor.hpp"

#include <algorithm>
#include <ctime>
#include <unordered_map>

#include "document/pattern_automaton.hpp"
#include "platform/unicode/utf8.hpp"
#include "platform/xml/xml_tokenizer.hpp"
#include "platform/zip/zip_reader.hpp"
#include "platform/zip/zip_writer.hpp"

namespace tarnel {
namespace {

constexpr std::string_view kMainPart = "word/document.xml";
constexpr std::uint32_t kEntryMode = 0100644;
constexpr std::uint32_t kNone = PatternAutomaton::kNone;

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

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// What to look for. Each replacement makes up to two searches in escaped
// text (its escaped original, then its raw one) and one in CDATA content
// (its raw original); a search's rank is its place in that order. Equal
// texts are one pattern: only the first search of a text can find
// anything, since the ones before it took every place the text is free.
struct Plan {
  struct Use {
    std::uint32_t rank = kNone;
    std::uint32_t row = 0;
  };
  std::vector<std::string> patterns;
  std::vector<Use> in_text, in_cdata;  // by pattern
  std::vector<std::string> text_new, cdata_new;  // by replacement
  // By rank: the length of the longest pattern of a higher rank.
  std::vector<std::size_t> text_reach, cdata_reach;
};

// reach[r] = the longest pattern among those whose rank is below r.
std::vector<std::size_t> reach_by_rank(const Plan& plan, const std::vector<Plan::Use>& uses) {
  std::size_t ranks = 1;
  for (const Plan::Use& u : uses) {
    if (u.rank != kNone) ranks = std::max<std::size_t>(ranks, u.rank + 2);
  }
  std::vector<std::size_t> longest_at(ranks, 0);
  for (std::size_t p = 0; p < uses.size(); ++p) {
    if (uses[p].rank != kNone) longest_at[uses[p].rank] = std::max(longest_at[uses[p].rank], plan.patterns[p].size());
  }
  std::vector<std::size_t> reach(ranks, 0);
  for (std::size_t r = 1; r < ranks; ++r) reach[r] = std::max(reach[r - 1], longest_at[r - 1]);
  return reach;
}

Plan make_plan(const std::vector<DocxReplacement>& replacements) {
  Plan plan;
  std::unordered_map<std::string, std::uint32_t> ids;
  auto use = [&](const std::string& text, bool cdata, std::uint32_t rank, std::uint32_t row) {
    auto [it, fresh] = ids.try_emplace(text, static_cast<std::uint32_t>(plan.patterns.size()));
    if (fresh) {
      plan.patterns.push_back(text);
      plan.in_text.emplace_back();
      plan.in_cdata.emplace_back();
    }
    Plan::Use& u = (cdata ? plan.in_cdata : plan.in_text)[it->second];
    if (u.rank == kNone) u = Plan::Use{rank, row};
  };
  for (std::uint32_t k = 0; k < replacements.size(); ++k) {
    const DocxReplacement& r = replacements[k];
    std::string plain_new = without_forbidden_controls(r.replacement);
    plan.text_new.push_back(escape_xml(plain_new));
    plan.cdata_new.push_back(std::move(plain_new));
    // XML holds no NUL anywhere: such an original is found nowhere. One
    // that starts inside a character never starts at a whole one.
    if (r.original.empty() || r.original.find('\0') != std::string::npos || is_continuation(r.original[0])) continue;
    std::string escaped = escape_xml(r.original);
    use(escaped, false, 2 * k, k);
    if (escaped != r.original) use(r.original, false, 2 * k + 1, k);
    use(r.original, true, k, k);
  }
  plan.text_reach = reach_by_rank(plan, plan.in_text);
  plan.cdata_reach = reach_by_rank(plan, plan.in_cdata);
  return plan;
}

// Chooses among candidate matches exactly as searches one after the other
// in rank order would: a search takes its matches left to right, never
// overlapping each other or what an earlier search took. So a candidate is
// taken when no candidate of higher rank overlaps it that is still open or
// may still come, and dropped when it overlaps a taken one. Candidates come
// in the order of their ends; one of rank r is settled at the latest once
// the text has gone on by the longest pattern of higher rank (`reach[r]`),
// so only a short stretch is pending at a time. Taken matches leave in
// document order.
class MatchChooser {
 public:
  struct Match {
    std::uint64_t start, end;
    std::uint32_t rank, row;
  };

  // `reach[r]`: the length of the longest pattern whose rank is below r.
  MatchChooser(std::size_t longest, const std::vector<std::size_t>& reach) : longest_(longest), reach_(reach) {}

  void add(const Match& m) {
    // It overlaps the last match taken: nothing of higher rank can come
    // that would free it.
    if (m.start < taken_end_) return;
    pending_.push_back(Entry{m, kOpen});
    next_check_ = std::min(next_check_, ready_at(m));
  }

  // Settles what can be settled once the text up to `pos` has been seen
  // (all of it: `pos` = UINT64_MAX) and hands each taken match, in order, to
  // `take`.
  template <typename Take>
  void advance(std::uint64_t pos, Take&& take) {
    if (head_ == pending_.size() || pos < next_check_) return;
    settle(pos);
    while (head_ < pending_.size() && pending_[head_].fate != kOpen) {
      if (pending_[head_].fate == kTaken) take(pending_[head_].m);
      ++head_;
    }
    if (head_ == pending_.size()) {
      pending_.clear();
      head_ = 0;
    } else if (head_ > 4096 && head_ * 2 > pending_.size()) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    // Nothing changes before one more open candidate is ready.
    next_check_ = UINT64_MAX;
    for (std::size_t i = head_; i < pending_.size(); ++i) {
      if (pending_[i].fate == kOpen && !ready(pending_[i], pos)) next_check_ = std::min(next_check_, ready_at(pending_[i].m));
    }
  }

 private:
  enum Fate : std::uint8_t { kOpen, kTaken, kDropped };
  struct Entry {
    Match m;
    Fate fate;
  };

  static bool overlap(const Match& a, const Match& b) { return a.start < b.end && b.start < a.end; }
  static bool before(const Match& a, const Match& b) {
    return a.rank < b.rank || (a.rank == b.rank && a.start < b.start);
  }
  // From then on no candidate of higher rank can come that overlaps it.
  std::uint64_t ready_at(const Match& m) const { return m.end + reach_[m.rank]; }
  bool ready(const Entry& e, std::uint64_t pos) const { return pos == UINT64_MAX || ready_at(e.m) <= pos; }

  // The pending entries that can overlap entry i: those ending after its
  // start, up to those ending a longest pattern after its end.
  std::pair<std::size_t, std::size_t> neighbourhood(std::size_t i) const {
    const Match& m = pending_[i].m;
    std::size_t lo = i;
    while (lo > head_ && pending_[lo - 1].m.end > m.start) --lo;
    std::size_t hi = i + 1;
    while (hi < pending_.size() && pending_[hi].m.end < m.end + longest_ + 1) ++hi;
    return {lo, hi};
  }

  void settle(std::uint64_t pos) {
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t i = head_; i < pending_.size(); ++i) {
        if (pending_[i].fate != kOpen || !ready(pending_[i], pos)) continue;
        const Match& m = pending_[i].m;
        auto [lo, hi] = neighbourhood(i);
        bool waits = false;
        for (std::size_t j = lo; j < hi && !waits; ++j) {
          waits = j != i && pending_[j].fate == kOpen && overlap(pending_[j].m, m) && before(pending_[j].m, m);
        }
        if (waits) continue;
        pending_[i].fate = kTaken;
        taken_end_ = std::max(taken_end_, m.end);
        for (std::size_t j = lo; j < hi; ++j) {
          if (j != i && pending_[j].fate == kOpen && overlap(pending_[j].m, m)) pending_[j].fate = kDropped;
        }
        changed = true;
      }
    }
  }

  std::size_t longest_;
  const std::vector<std::size_t>& reach_;
  std::vector<Entry> pending_;
  std::size_t head_ = 0;
  std::uint64_t next_check_ = UINT64_MAX;
  std::uint64_t taken_end_ = 0;
};

// Writes the redacted part: the source bytes between matches, each taken
// match's new text in its place. A "]]>" that a new text forms in CDATA
// content ends the section and opens the next one between its "]]" and its
// ">", so the text reads the same.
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

// Runs the automaton over every piece of character data of a checked part
// and writes the part through `writer`, counting each replacement's matches.
template <typename Sink>
Status rewrite_part(std::string_view xml, const Plan& plan, const PatternAutomaton& automaton,
                    PartWriter<Sink>& writer, std::vector<std::size_t>& counts) {
  const std::size_t longest = automaton.longest_pattern();
  // Whether each recent position lies inside a reference, for the start of
  // a match that ends here: a match never cuts one.
  std::size_t ring_size = 1;
  while (ring_size <= longest) ring_size <<= 1;
  std::vector<std::uint8_t> inside(ring_size, 0);
  const std::size_t mask = ring_size - 1;
  Status status;
  auto take = [&](bool cdata) {
    return [&, cdata](const MatchChooser::Match& m) {
      if (!status) return;
      ++counts[m.row];
      status = writer.replace(m.start, m.end, cdata ? plan.cdata_new[m.row] : plan.text_new[m.row]);
    };
  };

  XmlTokenizer tokenizer(xml, XmlOptions{.trim_text = false});
  for (;;) {
    auto event = tokenizer.next();
    if (!event) return fail(event.error());
    if (event->kind == XmlEventKind::End) break;
    const bool cdata = event->kind == XmlEventKind::CData;
    if (!cdata && event->kind != XmlEventKind::Text) continue;
    const std::string_view piece = event->text;
    const std::uint64_t base = event->offset;
    const std::vector<Plan::Use>& uses = cdata ? plan.in_cdata : plan.in_text;
    if (cdata) {
      if (Status s = writer.begin_cdata(base); !s) return s;
    }
    MatchChooser chooser(longest, cdata ? plan.cdata_reach : plan.text_reach);
    auto taker = take(cdata);
    std::uint32_t state = automaton.start();
    bool in_reference = false;
    inside[0] = 0;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      const char c = piece[i];
      state = automaton.next(state, static_cast<unsigned char>(c));
      if (!cdata) {
        // The part's references are whole ("&" name ";"), so a position is
        // inside one exactly when the last "&" or ";" before it is an "&".
        if (c == '&') in_reference = true;
        else if (c == ';') in_reference = false;
        inside[(i + 1) & mask] = in_reference;
      }
      const std::size_t end = i + 1;
      if (automaton.matches(state) && !in_reference && (end == piece.size() || !is_continuation(piece[end]))) {
        automaton.each_match(state, [&](std::uint32_t p) {
          const Plan::Use& u = uses[p];
          if (u.rank == kNone) return;
          const std::size_t start = end - plan.patterns[p].size();
          if (!cdata && inside[start & mask]) return;
          chooser.add(MatchChooser::Match{base + start, base + end, u.rank, u.row});
        });
      }
      chooser.advance(base + end, taker);
    }
    chooser.advance(UINT64_MAX, taker);
    if (!status) return status;
    if (cdata) {
      if (Status s = writer.end_cdata(base + piece.size()); !s) return s;
    }
  }
  return writer.finish();
}

// Checks the part and writes it redacted to `sink`. A part that does not
// check fails before anything reaches the sink, with the parser's text.
template <typename Sink>
Status redact_part(std::string_view xml, const std::vector<DocxReplacement>& replacements, Sink& sink,
                   std::vector<std::size_t>* counts, bool checked = false) {
  if (!checked) {
    if (Status s = check_part(xml); !s) return s;
  }
  std::vector<std::size_t> found(replacements.size(), 0);
  Plan plan = make_plan(replacements);
  PartWriter<Sink> writer(xml, sink);
  Status s;
  if (plan.patterns.empty()) {
    s = writer.finish();
  } else {
    PatternAutomaton automaton(plan.patterns);
    s = rewrite_part(xml, plan, automaton, writer, found);
  }
  if (!s) return s;
  if (counts) *counts = std::move(found);
  return {};
}

// Hands data on to the archive in pieces of a useful size.
class EntrySink {
 public:
  explicit EntrySink(ZipWriter& writer) : writer_(writer) { buffer_.reserve(kSize); }
  Status operator()(std::string_view data) {
    if (buffer_.size() + data.size() > kSize) {
      if (Status s = flush(); !s) return s;
      if (data.size() >= kSize) return writer_.write(data);
    }
    buffer_.append(data);
    return {};
  }
  Status flush() {
    Status s = buffer_.empty() ? Status{} : writer_.write(buffer_);
    buffer_.clear();
    return s;
  }

 private:
  static constexpr std::size_t kSize = 256 * 1024;
  ZipWriter& writer_;
  std::string buffer_;
};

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
  if (Status s = redact_part(xml, replacements, sink, counts); !s) return fail(s.error());
  return out;
}

Status redact_docx_replacements(std::span<const std::uint8_t> docx,
                                const std::vector<DocxReplacement>& replacements,
                                const std::filesystem::path& output,
                                std::vector<std::size_t>* counts, DocxJobGate* gate) {
  if (counts) counts->clear();
  std::string_view bytes(reinterpret_cast<const char*>(docx.data()), docx.size());
  auto archive = ZipReader::open(bytes);
  if (!archive) return fail("Failed to read DOCX zip: " + archive.error());

  auto main_index = archive->locate(kMainPart);
  if (!main_index) return fail("Failed to find document.xml: " + main_index.error());
  auto main_entry = archive->open_entry(*main_index);
  if (!main_entry) return fail("Failed to find document.xml: " + main_entry.error());
  DocxJobGate::Slot slot = gate ? gate->enter(main_entry->size) : DocxJobGate::Slot();
  auto xml = archive->read(*main_index);
  if (!xml) return fail("Failed to read document.xml: " + xml.error());
  if (!is_valid_utf8(*xml)) return fail("Failed to read document.xml: stream did not contain valid UTF-8");
  if (Status checked = check_part(*xml); !checked) {
    return fail("Failed to read document.xml: XML parse error: " + checked.error());
  }

  auto writer = ZipWriter::create(output);
  if (!writer) return fail("Failed to create output DOCX: " + writer.error());
  const std::time_t now = std::time(nullptr);
  std::vector<std::size_t> found;
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    auto entry = archive->open_entry(i);
    if (!entry) return fail("Failed to read zip entry: " + entry.error());
    Status started = writer->start_entry(entry->name, entry->method, now, kEntryMode);
    if (!started) return fail("Failed to start zip entry: " + started.error());
    EntrySink sink(*writer);
    if (entry->name == kMainPart) {
      // The part is written as it is redacted: no second copy of it.
      Status written = redact_part(*xml, replacements, sink, &found, true);
      if (written) written = sink.flush();
      if (!written) return fail("Failed to write document.xml: " + written.error());
      continue;
    }
    // Other entries go through in pieces, whatever their size.
    Status write_failure;
    Status read = archive->read_into(i, [&](std::string_view piece) -> Status {
      write_failure = sink(piece);
      return write_failure;
    });
    if (read) read = write_failure = sink.flush();
    if (!write_failure) return fail("Failed to write entry: " + write_failure.error());
    if (!read) return fail("Failed to read entry: " + read.error());
  }
  Status finished = writer->finish();
  if (!finished) return fail("Failed to finalize DOCX: " + finished.error());
  if (counts) *counts = std::move(found);
  return {};
}

}  // namespace tarnel
