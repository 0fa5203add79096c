#include "document/docx_links.hpp"

#include <algorithm>

#include "platform/xml/xml_tokenizer.hpp"

namespace tarnel {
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

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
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

// The value with every stretch replaced, or nothing when none was found.
std::optional<std::string> replace_in(std::string_view text, bool percent, const DocxLinkSearch& search,
                                      std::vector<std::size_t>& counts, std::vector<std::uint8_t>& seen) {
  struct Stretch {
    std::size_t start, end;
    std::uint32_t rank;
  };
  std::vector<Stretch> stretches;
  std::uint32_t state = search.automaton.start();
  for (std::size_t i = 0; i < text.size(); ++i) {
    state = search.automaton.next(state, static_cast<unsigned char>(text[i]));
    if (!search.automaton.matches(state)) continue;
    search.automaton.each_match(state, [&](std::uint32_t p) {
      seen[p] = 1;
      const std::size_t s = i + 1 - search.patterns[p].size();
      Stretch joined{s, i + 1, search.rank[p]};
      // Matches come in the order of their ends: those it overlaps are last.
      while (!stretches.empty() && stretches.back().end > s) {
        joined.start = std::min(joined.start, stretches.back().start);
        joined.rank = std::min(joined.rank, stretches.back().rank);
        stretches.pop_back();
      }
      stretches.push_back(joined);
    });
  }
  if (stretches.empty()) return std::nullopt;
  std::string out;
  std::size_t copied = 0;
  for (const Stretch& s : stretches) {
    out.append(text.substr(copied, s.start - copied));
    const std::string& with = search.new_texts[s.rank];
    out += percent ? percent_encode(with) : with;
    ++counts[s.rank];
    copied = s.end;
  }
  out.append(text.substr(copied));
  return out;
}

// The raw value of the one attribute of a tag that this search reads, if any.
std::optional<std::string_view> chosen_value(std::string_view name, std::string_view attributes,
                                             DocxLinkValues which) {
  const std::string_view local = xml_local_name(name);
  if (which == DocxLinkValues::ExternalTargets) {
    if (local != "Relationship" || xml_attribute(attributes, "TargetMode") != "External") return std::nullopt;
    return xml_attribute(attributes, "Target");
  }
  if (local != "fldSimple") return std::nullopt;
  const std::string_view prefix = name.substr(0, name.size() - local.size());
  return xml_attribute(attributes, std::string(prefix) + "instr");
}

}  // namespace

Result<std::optional<std::string>> redact_docx_links(std::string_view xml, DocxLinkValues which,
                                                     const DocxLinkSearch& search, std::vector<std::size_t>& counts,
                                                     std::vector<std::uint8_t>& seen) {
  // Most parts hold no simple field: they need no second walk.
  if (search.patterns.empty() ||
      (which == DocxLinkValues::FieldInstructions && xml.find("fldSimple") == std::string_view::npos)) {
    return std::optional<std::string>();
  }
  std::optional<std::string> out;
  std::size_t copied = 0;
  XmlTokenizer tokenizer(xml, XmlOptions{.trim_text = false});
  for (;;) {
    auto event = tokenizer.next();
    if (!event) return fail(event.error());
    if (event->kind == XmlEventKind::End) break;
    if (event->kind != XmlEventKind::StartTag && event->kind != XmlEventKind::EmptyTag) continue;
    const auto raw = chosen_value(event->name, event->attributes, which);
    if (!raw) continue;
    const std::size_t offset = static_cast<std::size_t>(raw->data() - xml.data());
    auto text = value_text(*raw, offset);
    if (!text) return fail(text.error());
    auto replaced = replace_in(*text, which == DocxLinkValues::ExternalTargets, search, counts, seen);
    if (!replaced) continue;
    if (!out) out.emplace().reserve(xml.size() + 64);
    out->append(xml.substr(copied, offset - copied));
    out->append(escape_attribute(*replaced));
    copied = offset + raw->size();
  }
  if (out) out->append(xml.substr(copied));
  return out;
}

}  // namespace tarnel
