#include "document/docx_redactor.hpp"

#include <string.h>  // memmem

#include <algorithm>
#include <ctime>

#include "platform/unicode/utf8.hpp"
#include "platform/xml/xml_tokenizer.hpp"
#include "platform/zip/zip_reader.hpp"
#include "platform/zip/zip_writer.hpp"

namespace tarnel {
namespace {

constexpr std::string_view kMainPart = "word/document.xml";
constexpr std::uint32_t kEntryMode = 0100644;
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
std::size_t replace_all(std::string& buf, std::string_view needle, std::string_view with, bool references) {
  std::string out;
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
    if (count == 0) out.reserve(buf.size() + with.size());
    out.append(buf, copied, start - copied);
    out.append(with);
    copied = from = end;
    ++count;
  }
  if (count > 0) {
    out.append(buf, copied, std::string::npos);
    buf.swap(out);
  }
  return count;
}

}  // namespace

Result<std::string> redact_document_xml(std::string_view xml,
                                        const std::vector<DocxReplacement>& replacements,
                                        std::vector<std::size_t>* counts) {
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

  for (std::size_t k = 0; k < replacements.size(); ++k) {
    const DocxReplacement& r = replacements[k];
    if (r.original.empty() || r.original.find(kSeparator) != std::string::npos) continue;
    std::string plain_new = without_forbidden_controls(r.replacement);
    std::string escaped_original = escape_xml(r.original);
    std::string escaped_new = escape_xml(plain_new);
    std::size_t n = replace_all(buf, escaped_original, escaped_new, true);
    if (escaped_original != r.original) n += replace_all(buf, r.original, escaped_new, true);
    // A CDATA section holds its text as it reads: the original and the new
    // text go in unescaped.
    n += replace_all(cdata, r.original, plain_new, false);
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

Status redact_docx_replacements(std::span<const std::uint8_t> docx,
                                const std::vector<DocxReplacement>& replacements,
                                const std::filesystem::path& output,
                                std::vector<std::size_t>* counts) {
  std::string_view bytes(reinterpret_cast<const char*>(docx.data()), docx.size());
  auto archive = ZipReader::open(bytes);
  if (!archive) return fail("Failed to read DOCX zip: " + archive.error());

  auto main_index = archive->locate(kMainPart);
  if (!main_index) return fail("Failed to find document.xml: " + main_index.error());
  auto main_entry = archive->open_entry(*main_index);
  if (!main_entry) return fail("Failed to find document.xml: " + main_entry.error());
  auto xml = archive->read(*main_index);
  if (!xml) return fail("Failed to read document.xml: " + xml.error());
  if (!is_valid_utf8(*xml)) return fail("Failed to read document.xml: stream did not contain valid UTF-8");
  auto redacted = redact_document_xml(*xml, replacements, counts);
  if (!redacted) return fail("Failed to read document.xml: XML parse error: " + redacted.error());
  xml->clear();
  xml->shrink_to_fit();

  auto writer = ZipWriter::create(output);
  if (!writer) return fail("Failed to create output DOCX: " + writer.error());
  const std::time_t now = std::time(nullptr);
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    auto entry = archive->open_entry(i);
    if (!entry) return fail("Failed to read zip entry: " + entry.error());
    Status started = writer->start_entry(entry->name, entry->method, now, kEntryMode);
    if (!started) return fail("Failed to start zip entry: " + started.error());
    if (entry->name == kMainPart) {
      Status written = writer->write(*redacted);
      if (!written) return fail("Failed to write document.xml: " + written.error());
      continue;
    }
    auto data = archive->read(i);
    if (!data) return fail("Failed to read entry: " + data.error());
    Status written = writer->write(*data);
    if (!written) return fail("Failed to write entry: " + written.error());
  }
  Status finished = writer->finish();
  if (!finished) return fail("Failed to finalize DOCX: " + finished.error());
  return {};
}

}  // namespace tarnel
