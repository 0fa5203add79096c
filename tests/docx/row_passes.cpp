// The DOCX redactor's replacement as it was first written: one whole-text
// pass per search, in order, each over the text the passes before it left.
// Kept as the reference the one-pass redactor is compared with. With
// `opaque`, a pass skips every match that touches text an earlier pass put
// in; `touched` tells whether any match (skipped or not) did.
#include "row_passes.hpp"

#include <string.h>  // memmem

#include <algorithm>
#include <ctime>

#include "platform/xml/xml_tokenizer.hpp"

namespace tarnel::test {
namespace {

// Joins the character-data pieces in the working buffer. XML allows no NUL
// anywhere, so no needle and no replacement holds one.
constexpr char kSeparator = '\0';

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

// CDATA content as it goes between "<![CDATA[" and "]]>": a "]]>" that a
// replacement brought in ends the section and opens the next one between
// its "]]" and its ">", so the text reads the same.
void append_cdata_content(std::string& out, std::string_view content) {
  for (;;) {
    std::size_t close = content.find("]]>");
    if (close == std::string_view::npos) break;
    out.append(content.substr(0, close + 2));
    out.append("]]><![CDATA[");
    content.remove_prefix(close + 2);
  }
  out.append(content);
}

bool is_reference_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
}

// Answers whether a position falls inside an entity or character reference:
// after its "&" and at or before its ";". Not bounded by a length: a
// character reference may carry any number of leading zeros. Positions are
// asked in ascending order, so each step back stops where the previous one
// began and a long run of letters and digits is walked once per pass, not
// once for every candidate in it. (An earlier position is still answered
// right, by a full scan.)
class ReferenceProbe {
 public:
  explicit ReferenceProbe(std::string_view buf) : buf_(buf) {}

  bool inside(std::size_t p) {
    const bool onward = p >= last_p_;
    // The last character before p that cannot belong to a reference name.
    std::size_t boundary = kNone;
    const std::size_t floor = onward ? last_p_ : 0;
    std::size_t q = p;
    while (q > floor && is_reference_char(buf_[q - 1])) --q;
    if (q > floor) boundary = q - 1;
    else if (onward) boundary = last_boundary_;
    if (onward) {
      last_p_ = p;
      last_boundary_ = boundary;
    }
    if (boundary == kNone || buf_[boundary] != '&') return false;
    if (boundary != checked_amp_) {
      std::size_t r = boundary + 1;
      while (r < buf_.size() && is_reference_char(buf_[r])) ++r;
      checked_amp_ = boundary;
      terminated_ = r < buf_.size() && buf_[r] == ';';
    }
    return terminated_;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::string_view buf_;
  std::size_t last_p_ = 0;
  std::size_t last_boundary_ = kNone;
  std::size_t checked_amp_ = kNone;
  bool terminated_ = false;
};

// A match may start and end only between two whole characters, outside any
// reference.
bool is_cut_point(std::string_view buf, std::size_t p, ReferenceProbe& probe) {
  if (p < buf.size() && (static_cast<unsigned char>(buf[p]) & 0xC0) == 0x80) return false;
  return !probe.inside(p);
}

bool is_char_boundary(std::string_view buf, std::size_t p) {
  return p >= buf.size() || (static_cast<unsigned char>(buf[p]) & 0xC0) != 0x80;
}

// One replacement pass over the buffer; returns the number of occurrences
// replaced. `references` says whether the buffer holds escaped character
// data (where a match must not cut a reference) or CDATA content (where
// nothing is escaped).
// `mask` marks the bytes earlier passes put in; `seams` (one more than the
// buffer) the places where they put text in or took text out, so that a
// match joining two pieces across an empty replacement counts as touching
// one.
std::size_t replace_all(std::string& buf, std::string& mask, std::vector<char>& seams, std::string_view needle,
                        std::string_view with, bool references, bool opaque, bool* touched) {
  std::string out, out_mask;
  std::vector<char> out_seams;
  bool pending_seam = false;
  auto copy = [&](std::size_t a, std::size_t b) {
    out.append(buf, a, b - a);
    out_mask.append(mask, a, b - a);
    for (std::size_t p = a; p < b; ++p) out_seams.push_back(seams[p] || (p == a && pending_seam));
    if (b > a) pending_seam = false;
  };
  std::size_t count = 0, copied = 0, from = 0;
  // Starts and ends of candidates each come in ascending order.
  ReferenceProbe starts(buf), ends(buf);
  while (from + needle.size() <= buf.size()) {
    const void* hit = memmem(buf.data() + from, buf.size() - from, needle.data(), needle.size());
    if (!hit) break;
    std::size_t start = static_cast<std::size_t>(static_cast<const char*>(hit) - buf.data());
    std::size_t end = start + needle.size();
    bool cut = references ? is_cut_point(buf, start, starts) && is_cut_point(buf, end, ends)
                          : is_char_boundary(buf, start) && is_char_boundary(buf, end);
    if (!cut) {
      from = start + 1;
      continue;
    }
    bool touches = mask.find('\1', start) < end;
    for (std::size_t p = start + 1; p < end && !touches; ++p) touches = seams[p];
    if (touches) {
      *touched = true;
      if (opaque) {
        from = start + 1;
        continue;
      }
    }
    copy(copied, start);
    if (!with.empty()) {
      out_seams.push_back(1);
      out_seams.insert(out_seams.end(), with.size() - 1, 1);
    }
    pending_seam = true;
    out.append(with);
    out_mask.append(with.size(), '\1');
    copied = from = end;
    ++count;
  }
  if (count > 0) {
    copy(copied, buf.size());
    out_seams.push_back(seams[buf.size()] || pending_seam);
    buf.swap(out);
    mask.swap(out_mask);
    seams.swap(out_seams);
  }
  return count;
}

}  // namespace

Result<std::string> row_passes_redact(std::string_view xml, const std::vector<DocxReplacement>& replacements,
                                      std::vector<std::size_t>* counts, bool opaque, bool* touched) {
  bool ignored = false;
  if (!touched) touched = &ignored;
  if (counts) counts->assign(replacements.size(), 0);
  // One tokenizer pass finds the character data, escaped text and CDATA
  // content apart; everything else is markup and is copied through
  // untouched.
  struct Piece {
    std::size_t offset, size;
    bool cdata;
  };
  std::vector<Piece> pieces;
  std::string buf, cdata;
  buf.reserve(xml.size() / 2);
  XmlTokenizer tokenizer(xml, XmlOptions{.trim_text = false});
  for (;;) {
    auto event = tokenizer.next();
    if (!event) {
      if (counts) counts->clear();  // nothing was searched: no row "matched nothing"
      return fail(event.error());
    }
    if (event->kind == XmlEventKind::End) break;
    if (event->kind != XmlEventKind::Text && event->kind != XmlEventKind::CData) continue;
    const bool in_cdata = event->kind == XmlEventKind::CData;
    pieces.push_back(Piece{event->offset, event->text.size(), in_cdata});
    std::string& into = in_cdata ? cdata : buf;
    into.append(event->text);
    into.push_back(kSeparator);
  }

  std::string buf_mask(buf.size(), '\0'), cdata_mask(cdata.size(), '\0');
  std::vector<char> buf_seams(buf.size() + 1, 0), cdata_seams(cdata.size() + 1, 0);
  for (std::size_t k = 0; k < replacements.size(); ++k) {
    const DocxReplacement& r = replacements[k];
    if (r.original.empty() || r.original.find(kSeparator) != std::string::npos) continue;
    std::string plain_new = without_forbidden_controls(r.replacement);
    std::string escaped_original = escape_xml(r.original);
    std::string escaped_new = escape_xml(plain_new);
    std::size_t n = replace_all(buf, buf_mask, buf_seams, escaped_original, escaped_new, true, opaque, touched);
    if (escaped_original != r.original) {
      n += replace_all(buf, buf_mask, buf_seams, r.original, escaped_new, true, opaque, touched);
    }
    // A CDATA section holds its text as it reads: the original and the new
    // text go in unescaped.
    n += replace_all(cdata, cdata_mask, cdata_seams, r.original, plain_new, false, opaque, touched);
    if (counts) (*counts)[k] = n;
  }

  std::string out;
  out.reserve(xml.size() + (buf.size() + cdata.size() > xml.size() ? buf.size() + cdata.size() - xml.size() : 0));
  std::size_t copied = 0, at = 0, cdata_at = 0;
  for (const Piece& piece : pieces) {
    out.append(xml.substr(copied, piece.offset - copied));
    std::size_t& from = piece.cdata ? cdata_at : at;
    const std::string& source = piece.cdata ? cdata : buf;
    std::size_t end = source.find(kSeparator, from);
    std::string_view content(source.data() + from, end - from);
    if (piece.cdata) {
      append_cdata_content(out, content);
    } else {
      out.append(content);
    }
    from = end + 1;
    copied = piece.offset + piece.size;
  }
  out.append(xml.substr(copied));
  return out;
}

}  // namespace tarnel::test
