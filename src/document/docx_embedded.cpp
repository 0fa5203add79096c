/*
 * Replaces approved text inside chunks that a DOCX embeds: HTML and plain text, each kept in its
 * own encoding, plus a ZIP built in an anonymous memory file. in_own_encoding decodes a chunk to
 * UTF-8, runs the rewrite, and encodes the result back. It reads UTF-8 as it is, UTF-16 after a
 * byte order mark, and otherwise Windows-1252, and adds to the caller's counts only when a rewrite
 * came out. For HTML, HtmlRewriter walks the text runs, comment bodies, attribute values and
 * script or style content, hands each piece to replace_docx_text, and copies the bytes between
 * changed pieces unaltered. MemoryZip lets a ZipWriter write into a memfd and then reads the
 * finished archive back as bytes.
 */
#include "document/docx_embedded.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/base/fd.hpp"
#include "platform/base/os_error.hpp"
#include "platform/unicode/utf8.hpp"

namespace tarnel {
namespace {

// A named character reference and the code point it expands to.
struct NamedEntity {
  std::string_view name;
  char32_t code_point;
};
// Looked up by exact, case-sensitive name; a name not listed does not expand.
constexpr NamedEntity kEntities[] = {
    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
    {"nbsp", 0xA0},    {"shy", 0xAD},     {"copy", 0xA9},    {"reg", 0xAE},     {"deg", 0xB0},
    {"Agrave", 0xC0},  {"Aacute", 0xC1},  {"Acirc", 0xC2},   {"Atilde", 0xC3},  {"Auml", 0xC4},
    {"Aring", 0xC5},   {"AElig", 0xC6},   {"Ccedil", 0xC7},  {"Egrave", 0xC8},  {"Eacute", 0xC9},
    {"Ecirc", 0xCA},   {"Euml", 0xCB},    {"Igrave", 0xCC},  {"Iacute", 0xCD},  {"Icirc", 0xCE},
    {"Iuml", 0xCF},    {"Ntilde", 0xD1},  {"Ograve", 0xD2},  {"Oacute", 0xD3},  {"Ocirc", 0xD4},
    {"Otilde", 0xD5},  {"Ouml", 0xD6},    {"Oslash", 0xD8},  {"Ugrave", 0xD9},  {"Uacute", 0xDA},
    {"Ucirc", 0xDB},   {"Uuml", 0xDC},    {"Yacute", 0xDD},  {"szlig", 0xDF},   {"agrave", 0xE0},
    {"aacute", 0xE1},  {"acirc", 0xE2},   {"atilde", 0xE3},  {"auml", 0xE4},    {"aring", 0xE5},
    {"aelig", 0xE6},   {"ccedil", 0xE7},  {"egrave", 0xE8},  {"eacute", 0xE9},  {"ecirc", 0xEA},
    {"euml", 0xEB},    {"igrave", 0xEC},  {"iacute", 0xED},  {"icirc", 0xEE},   {"iuml", 0xEF},
    {"ntilde", 0xF1},  {"ograve", 0xF2},  {"oacute", 0xF3},  {"ocirc", 0xF4},   {"otilde", 0xF5},
    {"ouml", 0xF6},    {"oslash", 0xF8},  {"ugrave", 0xF9},  {"uacute", 0xFA},  {"ucirc", 0xFB},
    {"uuml", 0xFC},    {"yacute", 0xFD},  {"yuml", 0xFF},    {"ndash", 0x2013}, {"mdash", 0x2014},
    {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"hellip", 0x2026},
    {"euro", 0x20AC},  {"bull", 0x2022},  {"middot", 0xB7},
};

// An HTML piece as a reader sees it: references expanded. One that does not
// expand stays as written.
std::string html_decoded(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out.push_back(raw[i]);
      continue;
    }
    // The reference must end in ';' at most 12 characters after the '&'. Otherwise the '&' is kept
    // as text, and scanning goes on at the next character.
    const std::size_t semi = raw.find(';', i);
    if (semi == std::string_view::npos || semi - i > 12) {
      out.push_back('&');
      continue;
    }
    const std::string_view name = raw.substr(i + 1, semi - i - 1);
    char32_t cp = 0;
    // Numeric references: "&#233;" gives 233 and "&#xE9;" gives 0xE9. An empty digit run, as in
    // "&#x;", leaves 0 and keeps the reference as written.
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      for (char c : name.substr(hex ? 2 : 1)) {
        int v = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                               : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        // A value already past U+10FFFF ends the parse as unexpandable; the check after the loop
        // catches one that passes it on the last digit.
        if (v < 0 || cp > 0x10FFFF) {
          cp = 0;
          break;
        }
        cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
      }
    } else {
      // A name not in the table leaves cp at 0.
      for (const NamedEntity& e : kEntities) {
        if (e.name == name) cp = e.code_point;
      }
    }
    // Zero means no expansion: only the '&' is copied and the rest is read as ordinary text, so
    // "&bogus;" and "&#0;" stay as written.
    if (cp == 0 || cp > 0x10FFFF) {
      out.push_back('&');
      continue;
    }
    append_utf8(out, cp);
    // Moves to the ';'; the loop's increment then steps past it.
    i = semi;
  }
  return out;
}

std::string html_escaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char ch = decode_utf8(text, i);
    // Each non-ASCII character becomes a decimal reference ("é" gives "&#233;"), so the output is
    // all ASCII and can be encoded back into either encoding of the chunk.
    switch (ch.code_point) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (ch.code_point < 0x80) {
          out.push_back(static_cast<char>(ch.code_point));
        } else {
          out += "&#" + std::to_string(static_cast<std::uint32_t>(ch.code_point)) + ";";
        }
    }
    i += ch.length;
  }
  return out;
}

// word must be lowercase; only ASCII capitals in text are folded. Answers false when text ends
// before word does.
bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char c = text[at + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[k]) return false;
  }
  return true;
}

// Rewrites the pieces of an HTML text that hold an approved text.
class HtmlRewriter {
 public:
  HtmlRewriter(std::string_view html, const DocxLinkSearch& search, std::vector<std::size_t>& counts)
      : html_(html), search_(search), counts_(counts) {}

  // Reads the HTML once, in order: text runs, comment bodies and tags are searched, and other "<!"
  // and "<?" constructs are skipped whole.
  std::optional<std::string> run() {
    std::size_t i = 0;
    while (i < html_.size()) {
      if (html_[i] != '<') {
        // find answers npos when no '<' follows; min turns that into the end of the text.
        const std::size_t end = std::min(html_.find('<', i), html_.size());
        piece(i, end, true);
        i = end;
      } else if (html_.compare(i, 4, "<!--") == 0) {
        const std::size_t close = html_.find("-->", i + 4);
        const std::size_t end = close == std::string_view::npos ? html_.size() : close;
        piece(i + 4, end, false);
        i = close == std::string_view::npos ? html_.size() : close + 3;
      } else if (i + 1 < html_.size() && (html_[i + 1] == '!' || html_[i + 1] == '?')) {
        const std::size_t close = html_.find('>', i);
        i = close == std::string_view::npos ? html_.size() : close + 1;
      } else {
        i = tag(i);
      }
    }
    // Nothing is answered when no piece changed, so the caller keeps the original bytes.
    if (!changed_) return std::nullopt;
    // Bytes after the last changed piece are copied unchanged.
    out_.append(html_.substr(copied_));
    return std::move(out_);
  }

 private:
  // A piece [a, b) of text, decoded when `references`.
  void piece(std::size_t a, std::size_t b, bool references) {
    if (a >= b) return;
    const std::string_view raw = html_.substr(a, b - a);
    const std::string text = references ? html_decoded(raw) : std::string(raw);
    // When nothing is answered, the piece's bytes stay where they are and are copied later along
    // with the rest.
    auto replaced = replace_docx_text(text, search_, counts_);
    if (!replaced) return;
    // Copies the untouched bytes since the last change, then the new text, so out_ always holds
    // the HTML up to copied_.
    out_.append(html_.substr(copied_, a - copied_));
    if (references) {
      // The whole decoded piece is written back escaped, so references in its unchanged parts come
      // back in html_escaped's form and not as they were written.
      out_ += html_escaped(*replaced);
    } else {
      // A comment cannot hold "--": the new text loses what would end it.
      std::string safe = *replaced;
      // The search starts again from the beginning after each change: "---" becomes "- --" and
      // then "- - -".
      for (std::size_t k; (k = safe.find("--")) != std::string::npos;) safe.replace(k, 2, "- -");
      out_ += html_escaped(safe);
    }
    copied_ = b;
    changed_ = true;
  }

  // A tag from its "<": its attribute values searched; the raw content of
  // `script` and `style` after it too. Answers where reading goes on.
  std::size_t tag(std::size_t at) {
    // The name runs up to the first space, '>' or '/': for "</p>" it is "p", with closing set.
    std::size_t i = at + 1;
    const bool closing = i < html_.size() && html_[i] == '/';
    if (closing) ++i;
    const std::size_t name_start = i;
    while (i < html_.size() && !std::isspace(static_cast<unsigned char>(html_[i])) && html_[i] != '>' &&
           html_[i] != '/') {
      ++i;
    }
    const std::string_view name = html_.substr(name_start, i - name_start);
    // Each round reads one attribute: spaces and slashes, then the name, then an optional '=' and
    // value. A name without '=' lets the next round start at the character that ended it.
    for (;;) {
      while (i < html_.size() && (std::isspace(static_cast<unsigned char>(html_[i])) || html_[i] == '/')) ++i;
      // A tag left unclosed at the end of the text ends reading there, with no script or style
      // handling.
      if (i >= html_.size()) return i;
      if (html_[i] == '>') {
        ++i;
        break;
      }
      while (i < html_.size() && html_[i] != '=' && html_[i] != '>' && !std::isspace(static_cast<unsigned char>(html_[i]))) {
        ++i;
      }
      while (i < html_.size() && std::isspace(static_cast<unsigned char>(html_[i]))) ++i;
      if (i >= html_.size() || html_[i] != '=') continue;
      ++i;
      while (i < html_.size() && std::isspace(static_cast<unsigned char>(html_[i]))) ++i;
      if (i >= html_.size()) return i;
      // A quoted value runs to the matching quote, or to the end of the text, and is searched
      // without the quotes.
      if (html_[i] == '"' || html_[i] == '\'') {
        const char quote = html_[i];
        const std::size_t close = html_.find(quote, i + 1);
        const std::size_t end = close == std::string_view::npos ? html_.size() : close;
        piece(i + 1, end, true);
        i = close == std::string_view::npos ? html_.size() : close + 1;
      } else {
        // An unquoted value ends at a space or '>'.
        const std::size_t start = i;
        while (i < html_.size() && !std::isspace(static_cast<unsigned char>(html_[i])) && html_[i] != '>') ++i;
        piece(start, i, true);
      }
    }
    // Only after an opening script or style tag: the content runs up to the next "</script" or
    // "</style" in any case, and is searched as raw text, with no references expanded.
    if (!closing) {
      for (std::string_view raw_text : {"script", "style"}) {
        // The name must equal the word in full, so "scripts" does not count.
        if (name.size() != raw_text.size() || !starts_with_ci(name, 0, raw_text)) continue;
        std::size_t end = i;
        while (end < html_.size() && !(html_[end] == '<' && end + 1 < html_.size() && html_[end + 1] == '/' &&
                                       starts_with_ci(html_, end + 2, raw_text))) {
          ++end;
        }
        piece(i, end, false);
        // Reading goes on at the end tag, which the main loop then reads as a tag.
        return end;
      }
    }
    return i;
  }

  std::string_view html_;
  const DocxLinkSearch& search_;
  std::vector<std::size_t>& counts_;
  // The rewritten HTML up to copied_; it is filled only once some piece has changed.
  std::string out_;
  std::size_t copied_ = 0;
  bool changed_ = false;
};

// Windows-1252's characters for the bytes 0x80..0x9F; the five it leaves
// undefined stand for the C1 controls of the same number, as browsers read
// them, so that every byte reads as some character and writes back as itself.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Each byte decodes to one character: a byte from 0x80 to 0x9F through the table, any other byte
// as the code point of the same value. So this never fails.
std::string from_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    append_utf8(out, b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : b);
  }
  return out;
}

// The inverse of from_windows_1252: ASCII and U+00A0..U+00FF become their own byte, and other
// characters are looked up in the table and written as 0x80 plus their index. Any character that
// is not found makes the whole text unwritable.
std::optional<std::string> to_windows_1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char ch = decode_utf8(text, i);
    i += ch.length;
    if (ch.code_point < 0x80 || (ch.code_point >= 0xA0 && ch.code_point < 0x100)) {
      out.push_back(static_cast<char>(ch.code_point));
      continue;
    }
    const char16_t* at = std::find(std::begin(kWindows1252High), std::end(kWindows1252High), ch.code_point);
    if (at == std::end(kWindows1252High)) return std::nullopt;
    out.push_back(static_cast<char>(0x80 + (at - std::begin(kWindows1252High))));
  }
  return out;
}

// UTF-16 after its byte order mark; nothing when it is not well-formed.
std::optional<std::string> from_utf16(std::string_view bytes, bool big_endian) {
  // An odd byte count cannot be UTF-16.
  if (bytes.size() % 2 != 0) return std::nullopt;
  auto unit = [&](std::size_t at) {
    const auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char32_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  std::string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    // A low surrogate with no high one before it, or a high one without a low one after it, makes
    // the chunk unreadable; it is never replaced.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 4 > bytes.size()) return std::nullopt;
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    append_utf8(out, cp);
  }
  return out;
}

// Code points above U+FFFF become a surrogate pair (U+1F600 gives D83D, then DE00). The byte order
// follows big_endian, and no byte order mark is written here.
std::string to_utf16(std::string_view text, bool big_endian) {
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&](char32_t unit) {
    const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
    out.push_back(big_endian ? hi : lo);
    out.push_back(big_endian ? lo : hi);
  };
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char ch = decode_utf8(text, i);
    i += ch.length;
    if (ch.code_point >= 0x10000) {
      put(0xD800 + ((ch.code_point - 0x10000) >> 10));
      put(0xDC00 + ((ch.code_point - 0x10000) & 0x3FF));
    } else {
      put(ch.code_point);
    }
  }
  return out;
}

// Whether an HTML text that is not UTF-8 may be read as Windows-1252: it
// declares that charset (or ISO-8859-1, which browsers read as it, or
// ASCII), or none. Another declared charset may be one whose characters take
// several bytes, among them ASCII ones, which a search must not cut.
bool read_as_windows_1252(std::string_view html) {
  // Only the first 4096 bytes are searched for a declaration.
  const std::string_view head = html.substr(0, 4096);
  static constexpr std::string_view kKey = "charset";
  // The first "charset" in any case decides. Its value follows any spaces, '=' and quotes:
  // `charset="ISO-8859-1"` reads as "iso-8859-1" and allows the single-byte reading, while a
  // declared "utf-8" does not.
  for (std::size_t at = 0; at + kKey.size() <= head.size(); ++at) {
    if (!starts_with_ci(head, at, kKey)) continue;
    std::size_t i = at + kKey.size();
    while (i < head.size() && (head[i] == ' ' || head[i] == '=' || head[i] == '"' || head[i] == '\'')) ++i;
    std::string name;
    while (i < head.size() && (std::isalnum(static_cast<unsigned char>(head[i])) || head[i] == '-' || head[i] == '_')) {
      name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(head[i]))));
      ++i;
    }
    return name == "windows-1252" || name == "cp1252" || name == "iso-8859-1" || name == "latin1" ||
           name == "iso-8859-15" || name == "us-ascii" || name == "ascii";
  }
  // No declaration found: the single-byte reading is allowed.
  return true;
}

// Applies `redact` (UTF-8 in, the text with its stretches replaced or
// nothing out) to a chunk in its own encoding: UTF-8, UTF-16 after a byte
// order mark, or else Windows-1252 when `single_byte` allows it; the result
// is written back in that encoding. Nothing when no stretch was found, the
// chunk is none of these, or the new text cannot be written in its encoding.
// `counts` gets each stretch added only when the chunk is rewritten.
template <typename Redact>
std::optional<std::string> in_own_encoding(std::string_view chunk, bool single_byte, std::vector<std::size_t>& counts,
                                           Redact&& redact) {
  // Stretches are counted into a scratch vector first, so counts change only when the rewrite can
  // be written back.
  std::vector<std::size_t> found(counts.size(), 0);
  std::optional<std::string> out;
  // UTF-8 is tried first; a chunk that is valid UTF-8 is never read as UTF-16 or Windows-1252.
  if (is_valid_utf8(chunk)) {
    out = redact(chunk, found);
  } else if (chunk.starts_with("\xFF\xFE") || chunk.starts_with("\xFE\xFF")) {
    const bool big_endian = chunk[0] == '\xFE';
    // The byte order mark is kept as it was, and the rest is encoded again in the same byte order.
    auto text = from_utf16(chunk.substr(2), big_endian);
    if (!text) return std::nullopt;
    auto redacted = redact(*text, found);
    if (redacted) out = std::string(chunk.substr(0, 2)) + to_utf16(*redacted, big_endian);
  } else if (single_byte) {
    auto redacted = redact(from_windows_1252(chunk), found);
    // to_windows_1252 answers nothing when the new text has a character outside the code page;
    // then the chunk is not rewritten and counts stay as they were.
    if (redacted) out = to_windows_1252(*redacted);
  }
  if (out) {
    for (std::size_t k = 0; k < counts.size(); ++k) counts[k] += found[k];
  }
  return out;
}

}  // namespace

std::optional<std::string> redact_html_chunk(std::string_view html, const DocxLinkSearch& search,
                                             std::vector<std::size_t>& counts) {
  // An empty search can find nothing, so the chunk is not decoded at all.
  if (search.empty()) return std::nullopt;
  // Non-UTF-8 HTML may be read as Windows-1252 only as its charset declaration allows.
  return in_own_encoding(html, read_as_windows_1252(html), counts,
                         [&](std::string_view text, std::vector<std::size_t>& found) {
                           return HtmlRewriter(text, search, found).run();
                         });
}

std::optional<std::string> redact_text_chunk(std::string_view text, const DocxLinkSearch& search,
                                             std::vector<std::size_t>& counts) {
  if (search.empty()) return std::nullopt;
  // Plain text always allows the single-byte reading.
  return in_own_encoding(text, true, counts, [&](std::string_view utf8, std::vector<std::size_t>& found) {
    return replace_docx_text(utf8, search, found);
  });
}

Result<MemoryZip> MemoryZip::create() {
  // MFD_CLOEXEC keeps the descriptor from passing to programs this process executes.
  const int fd = ::memfd_create("tarnel-embedded", MFD_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  // The writer opens the file by a name of its own; this one stands for the
  // anonymous file and leaves no trace on disk.
  auto writer = ZipWriter::create("/proc/self/fd/" + std::to_string(fd));
  // On failure the descriptor is closed here, since no MemoryZip owns it yet.
  if (!writer) {
    ::close(fd);
    return writer.take_error();
  }
  return MemoryZip(fd, std::move(*writer));
}

MemoryZip::MemoryZip(int fd, ZipWriter writer) : fd_(fd) { writer_.emplace(std::move(writer)); }

// The moved-from object keeps neither writer nor descriptor, so its destructor closes nothing.
MemoryZip::MemoryZip(MemoryZip&& other) noexcept : fd_(other.fd_) {
  if (other.writer_) writer_.emplace(std::move(*other.writer_));
  other.writer_.reset();
  other.fd_ = -1;
}

MemoryZip::~MemoryZip() {
  // The writer is destroyed before fd_ is closed.
  writer_.reset();
  if (fd_ >= 0) ::close(fd_);
}

// Precondition: writer_ is present, that is, the object was neither moved from nor already
// finished.
Result<std::string> MemoryZip::finish() {
  // The writer is finished and dropped before reading, so that everything it wrote is in the file.
  if (Status s = writer_->finish(); !s) return fail(s.error());
  writer_.reset();
  // Reading starts from the beginning of the anonymous file; lseek answers the new offset, which
  // is 0 on success.
  if (::lseek(fd_, 0, SEEK_SET) != 0) return fail(last_os_error_text());
  std::string bytes;
  if (Status s = read_to_end(fd_, bytes); !s) return fail(s.error());
  return bytes;
}

}  // namespace tarnel
