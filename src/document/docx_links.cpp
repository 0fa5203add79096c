#include "document/docx_links.hpp"

#include <algorithm>
#include <unordered_map>

#include "document/docx_new_text.hpp"
#include "platform/unicode/utf8.hpp"
#include "platform/unicode/word_edges.hpp"
#include "platform/xml/xml_tokenizer.hpp"

namespace tarnel {

struct DocxLinkAccess {
  static const std::vector<std::string>& patterns(const DocxLinkSearch& s) { return s.patterns_; }
  static const std::vector<std::uint32_t>& rank(const DocxLinkSearch& s) { return s.rank_; }
  static const std::vector<std::string>& new_texts(const DocxLinkSearch& s) { return s.new_texts_; }
  // Made on first use: most packages have no value to search.
  static const PatternAutomaton& automaton(const DocxLinkSearch& s) {
    if (!s.automaton_) s.automaton_ = std::make_unique<PatternAutomaton>(s.patterns_);
    return *s.automaton_;
  }
};

namespace {

std::string escape_attribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Written as they are, these would read back as spaces.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value as a reader sees it: literal blanks normalised to spaces, then
// references expanded.
Result<std::string> value_text(std::string_view raw, std::size_t offset) {
  std::string normalised(raw);
  for (char& c : normalised) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  auto n = xml_unescape_to(normalised, normalised.data(), offset);
  if (!n) return fail(n.error());
  normalised.resize(*n);
  return normalised;
}

// A text searched in place of another: each of its bytes with the span of
// the other it stands for.
struct Mapped {
  std::string text;
  std::vector<std::uint32_t> from, to;
  bool changed = false;  // some byte stands for other bytes than itself
  void push(char c, std::size_t a, std::size_t b) {
    text.push_back(c);
    from.push_back(static_cast<std::uint32_t>(a));
    to.push_back(static_cast<std::uint32_t>(b));
  }
};

Mapped identity(std::string_view text) {
  Mapped m;
  m.text.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) m.push(text[i], i, i + 1);
  return m;
}

// Percent-escapes decoded (where they make whole UTF-8 text), "+" as a
// blank after a "?".
Mapped percent_decoded(std::string_view text) {
  Mapped m;
  bool query = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        m.push(static_cast<char>(hi * 16 + lo), i, i + 3);
        m.changed = true;
        i += 2;
        continue;
      }
    }
    if (c == '?') query = true;
    if (c == '+' && query) {
      m.push(' ', i, i + 1);
      m.changed = true;
      continue;
    }
    m.push(c, i, i + 1);
  }
  // Escapes that decode to no text are read as written.
  if (m.changed && !is_valid_utf8(m.text)) return identity(text);
  return m;
}

// The text in NFC, each piece mapped to the span of `in` it comes from. The
// text is cut where normalising the pieces apart gives what normalising the
// whole would (always before an ASCII character), so that a match outside a
// decomposed character maps to its own bytes.
Mapped composed(const Mapped& in) {
  const std::string whole = nfc(in.text);
  if (whole == in.text) return identity(in.text);
  Mapped out;
  out.changed = true;
  std::size_t start = 0;
  auto emit = [&](std::size_t end) {
    if (end <= start) return;
    const std::string piece = nfc(std::string_view(in.text).substr(start, end - start));
    for (char c : piece) out.push(c, start, end);
    start = end;
  };
  std::size_t i = 0;
  while (i < in.text.size()) {
    const Utf8Char ch = decode_utf8(in.text, i);
    if (i > start) {
      const std::string_view head = std::string_view(in.text).substr(start, i - start);
      const std::string_view next = std::string_view(in.text).substr(i, ch.length);
      const bool ascii = static_cast<unsigned char>(in.text[i]) < 0x80;
      if (ascii || i - start >= 64 || nfc(std::string(head) + std::string(next)) == nfc(head) + nfc(next)) {
        emit(i);
      }
    }
    i += ch.length;
  }
  emit(in.text.size());
  return out;
}

struct Stretch {
  std::size_t start, end;  // in the searched text
  std::uint32_t rank;
};

std::vector<Stretch> find_stretches(const std::string& text, const DocxLinkSearch& search) {
  const auto& patterns = DocxLinkAccess::patterns(search);
  const auto& rank = DocxLinkAccess::rank(search);
  const PatternAutomaton& automaton = DocxLinkAccess::automaton(search);
  std::vector<Stretch> stretches;
  std::uint32_t state = automaton.start();
  for (std::size_t i = 0; i < text.size(); ++i) {
    state = automaton.next(state, static_cast<unsigned char>(text[i]));
    if (!automaton.matches(state)) continue;
    automaton.each_match(state, [&](std::uint32_t p) {
      const std::size_t s = i + 1 - patterns[p].size();
      if (!is_char_boundary(text, s) || !is_char_boundary(text, i + 1) || !at_word_edges(text, s, i + 1)) return;
      Stretch joined{s, i + 1, rank[p]};
      // Matches come in the order of their ends: those it overlaps are last.
      while (!stretches.empty() && stretches.back().end > s) {
        joined.start = std::min(joined.start, stretches.back().start);
        joined.rank = std::min(joined.rank, stretches.back().rank);
        stretches.pop_back();
      }
      stretches.push_back(joined);
    });
  }
  return stretches;
}

// The value with every stretch replaced, or nothing when none was found.
std::optional<std::string> replace_in(std::string_view value, bool decode, bool uri, const DocxLinkSearch& search,
                                      std::vector<std::size_t>& counts) {
  const Mapped decoded = decode ? percent_decoded(value) : identity(value);
  const Mapped searched = composed(decoded);
  std::vector<Stretch> found = find_stretches(searched.text, search);
  if (found.empty()) return std::nullopt;
  // Back to spans of the value, through both maps; spans that now touch
  // are one.
  struct Span {
    std::size_t start, end;
    std::uint32_t rank;
    bool escaped;
  };
  std::vector<Span> spans;
  for (const Stretch& s : found) {
    const std::size_t d0 = searched.from[s.start], d1 = searched.to[s.end - 1];
    Span span{decoded.from[d0], decoded.to[d1 - 1], s.rank, false};
    for (std::size_t k = d0; k < d1; ++k) span.escaped |= decoded.to[k] - decoded.from[k] != 1 || value[decoded.from[k]] == '+';
    if (!spans.empty() && spans.back().end > span.start) {
      spans.back().end = std::max(spans.back().end, span.end);
      spans.back().rank = std::min(spans.back().rank, span.rank);
      spans.back().escaped |= span.escaped;
      continue;
    }
    spans.push_back(span);
  }
  const auto& new_texts = DocxLinkAccess::new_texts(search);
  std::string out;
  std::size_t copied = 0;
  for (const Span& s : spans) {
    out.append(value.substr(copied, s.start - copied));
    const std::string& with = new_texts[s.rank];
    out += uri || s.escaped ? percent_encode(with) : with;
    ++counts[s.rank];
    copied = s.end;
  }
  out.append(value.substr(copied));
  return out;
}

// One attribute of a tag: its qualified name and raw value.
struct Attribute {
  std::string_view name, value;
};

// The attributes of a tag the tokenizer checked already.
std::vector<Attribute> attributes_of(std::string_view raw) {
  std::vector<Attribute> out;
  std::size_t i = 0;
  while (i < raw.size()) {
    while (i < raw.size() && (is_xml_space(raw[i]) || raw[i] == '/' || raw[i] == '>')) ++i;
    const std::size_t name_start = i;
    while (i < raw.size() && raw[i] != '=' && !is_xml_space(raw[i])) ++i;
    const std::string_view name = raw.substr(name_start, i - name_start);
    while (i < raw.size() && raw[i] != '=') ++i;
    while (i < raw.size() && raw[i] != '"' && raw[i] != '\'') ++i;
    if (i >= raw.size()) break;
    const char quote = raw[i++];
    const std::size_t value_start = i;
    while (i < raw.size() && raw[i] != quote) ++i;
    out.push_back({name, raw.substr(value_start, i - value_start)});
    ++i;
  }
  return out;
}

// Whether the attribute `attribute` (local name) of an element `element`
// (local name) holds shown text, and whether it is read percent-decoded.
struct Choice {
  bool chosen = false, decode = false;
};
Choice shown(std::string_view element, std::string_view attribute, bool in_form_field) {
  if (attribute == "author" || attribute == "initials" || attribute == "alt") return {true, false};
  if (element == "fldSimple" && attribute == "instr") return {true, true};
  if (element == "hyperlink" && (attribute == "tooltip" || attribute == "anchor")) return {true, true};
  // A picture's or a shape's link.
  if ((element == "hlinkClick" || element == "hlinkHover") && attribute == "tooltip") return {true, true};
  if ((element == "docPr" || element == "cNvPr") && (attribute == "descr" || attribute == "title")) return {true, false};
  if (element == "imagedata" && attribute == "title") return {true, false};
  if (element == "presenceInfo" && attribute == "userId") return {true, false};
  // A watermark's text, a content control's title and the entries its list
  // offers, and a document variable, which its fields show when they are
  // updated.
  if (element == "textpath" && attribute == "string") return {true, false};
  if (element == "alias" && attribute == "val") return {true, false};
  if (element == "listItem" && (attribute == "displayText" || attribute == "value")) return {true, false};
  if (element == "docVar" && attribute == "val") return {true, false};
  if (in_form_field && attribute == "val" &&
      (element == "default" || element == "result" || element == "listEntry" || element == "helpText" ||
       element == "statusText")) {
    return {true, false};
  }
  return {};
}

// Whether the part may hold a chosen value at all: most hold none, and
// need no second walk.
bool may_hold_values(std::string_view xml, DocxLinkValues which) {
  if (which == DocxLinkValues::ExternalTargets) return xml.find("External") != std::string_view::npos;
  if (which == DocxLinkValues::AllAttributes) return xml.find('=') != std::string_view::npos;
  static constexpr std::string_view kNames[] = {"author", "initials", "alt",    "instr",       "tooltip", "anchor", "descr",
                                                "title",  "userId",   "string", "displayText", "value",   "val"};
  const bool form_fields = xml.find("ffData") != std::string_view::npos || xml.find("docVar") != std::string_view::npos ||
                           xml.find("alias") != std::string_view::npos;
  for (std::size_t eq = xml.find('='); eq != std::string_view::npos; eq = xml.find('=', eq + 1)) {
    std::size_t end = eq;
    while (end > 0 && is_xml_space(xml[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && xml[start - 1] != ':' && !is_xml_space(xml[start - 1]) && end - start < 12) --start;
    const std::string_view name = xml.substr(start, end - start);
    for (std::string_view n : kNames) {
      if (name == n && (n != "val" || form_fields)) return true;
    }
  }
  return false;
}

}  // namespace

DocxLinkSearch::DocxLinkSearch(const std::vector<DocxReplacement>& replacements) {
  std::unordered_map<std::string, std::uint32_t> ids;
  for (std::uint32_t k = 0; k < replacements.size(); ++k) {
    const DocxReplacement& r = replacements[k];
    new_texts_.push_back(without_forbidden_controls(r.replacement));
    if (r.original.empty() || r.original.find('\0') != std::string::npos || !is_valid_utf8(r.original)) continue;
    std::string pattern = nfc(r.original);
    auto [it, fresh] = ids.try_emplace(pattern, static_cast<std::uint32_t>(patterns_.size()));
    if (fresh) {
      patterns_.push_back(std::move(pattern));
      rank_.push_back(k);
    }
  }
}

std::optional<std::string> replace_docx_text(std::string_view text, const DocxLinkSearch& search,
                                             std::vector<std::size_t>& counts) {
  if (search.empty()) return std::nullopt;
  return replace_in(text, false, false, search, counts);
}

Result<std::optional<std::string>> redact_docx_links(std::string_view xml, DocxLinkValues which,
                                                     const DocxLinkSearch& search, std::vector<std::size_t>& counts) {
  if (search.empty() || !may_hold_values(xml, which)) return std::optional<std::string>();
  std::optional<std::string> out;
  std::size_t copied = 0;
  std::size_t form_fields = 0;  // open `ffData` elements
  XmlTokenizer tokenizer(xml, XmlOptions{.trim_text = false});
  for (;;) {
    auto event = tokenizer.next();
    if (!event) return fail(event.error());
    if (event->kind == XmlEventKind::End) break;
    const std::string_view local = xml_local_name(event->name);
    if (event->kind == XmlEventKind::EndTag) {
      if (local == "ffData" && form_fields > 0) --form_fields;
      continue;
    }
    if (event->kind != XmlEventKind::StartTag && event->kind != XmlEventKind::EmptyTag) continue;
    if (local == "ffData" && event->kind == XmlEventKind::StartTag) ++form_fields;
    if (which == DocxLinkValues::ExternalTargets &&
        (local != "Relationship" || xml_attribute(event->attributes, "TargetMode") != "External")) {
      continue;
    }
    for (const Attribute& a : attributes_of(event->attributes)) {
      Choice choice;
      if (which == DocxLinkValues::ExternalTargets) {
        choice = {a.name == "Target", true};
      } else if (which == DocxLinkValues::AllAttributes) {
        choice = {a.name != "xmlns" && !a.name.starts_with("xmlns:"), false};
      } else {
        choice = shown(local, xml_local_name(a.name), form_fields > 0);
      }
      if (!choice.chosen) continue;
      const std::size_t offset = static_cast<std::size_t>(a.value.data() - xml.data());
      auto text = value_text(a.value, offset);
      if (!text) return fail(text.error());
      auto replaced = replace_in(*text, choice.decode, which == DocxLinkValues::ExternalTargets, search, counts);
      if (!replaced) continue;
      if (!out) out.emplace().reserve(xml.size() + 64);
      out->append(xml.substr(copied, offset - copied));
      out->append(escape_attribute(*replaced));
      copied = offset + a.value.size();
    }
  }
  if (out) out->append(xml.substr(copied));
  return out;
}

}  // namespace tarnel
