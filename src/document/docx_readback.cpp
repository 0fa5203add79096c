/*
 * Searches the parts of an Office package for a set of texts and records which texts were found
 * and in which parts. The constructor normalises the texts to NFC, drops duplicates and unusable
 * ones, and loads three Finders: one for decoded text, one for raw UTF-8 bytes and one for raw
 * UTF-16LE bytes. read_package walks the archive. Markup and text entries go whole through
 * read_part to read_any, which opens nested ZIPs, reads XML by element and HTML by tag through
 * TextScan, and otherwise searches raw bytes; all other entries stream through begin, piece and
 * end. Hits gather per part in State and reach the finding only when commit runs for that part, so
 * a failed XML parse can drop them before the raw retry.
 */
#include "document/docx_readback.hpp"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "platform/unicode/utf8.hpp"
#include "platform/unicode/word_edges.hpp"
#include "platform/xml/xml_tokenizer.hpp"
#include "platform/zip/zip_reader.hpp"

namespace tarnel {
namespace {

// TextScan searches once this many unsearched bytes have gathered. The same size bounds the slices
// a long piece is cut into and the bytes a streamed part holds before a raw search.
constexpr std::size_t kWindow = 1u << 20;    // text held before it is searched
// Texts shorter than this are looked up whole in one map per length. Longer ones are looked up by
// their first 8 bytes read as a 64-bit key, then compared in full.
constexpr std::size_t kLongKey = 8;          // texts this long are found by their first bytes
// read_any opens a ZIP inside a part only while fewer than this many archives are open around it;
// a deeper archive is searched as raw bytes.
constexpr int kMaxDepth = 4;                 // packages inside packages
// Compressed or random bytes hold any two or three given bytes by chance
// (a photo of a few megabytes holds "AM" dozens of times): a raw text this
// short counts only inside readable text at least kReadableRun bytes long.
constexpr std::size_t kShortRaw = 4;
// For example, a 3-byte match "Bob" inside a JPEG counts only if the readable characters around it
// span at least 16 bytes.
constexpr std::size_t kReadableRun = 16;

// Byte texts, each found at every place it stands by comparing it there:
// places are picked by the first two bytes (a bit set), then the texts of
// each short length are looked up whole and the long ones by their first
// eight bytes.
class Finder {
 public:
  // An empty text is never added. A one-byte text is listed under its byte. Every longer text
  // marks its first two bytes in pairs_, so each() skips at once any place whose pair no text
  // starts with.
  void add(std::string_view text, std::uint32_t id) {
    if (text.empty()) return;
    longest_ = std::max(longest_, text.size());
    if (text.size() == 1) {
      singles_[static_cast<unsigned char>(text[0])].push_back(id);
      return;
    }
    pairs_.set(pair_at(text, 0));
    if (text.size() < kLongKey) {
      // emplace leaves an existing entry in place, so a second text with the same bytes keeps the
      // first id.
      shorts_[text.size()].emplace(text, id);
    } else {
      longs_[key_at(text, 0)].push_back({text, id});
    }
  }

  // Callers use this to hold enough bytes past a search bound that no match is cut off.
  std::size_t longest() const { return longest_; }

  // Calls f(id, start) for every text that stands whole in `text` at a
  // start in [from, to).
  template <typename F>
  void each(std::string_view text, std::size_t from, std::size_t to, F&& f) const {
    // Tested once per call rather than at every byte.
    const bool any_single = !singles_empty();
    for (std::size_t p = from; p < to; ++p) {
      if (any_single) {
        for (std::uint32_t id : singles_[static_cast<unsigned char>(text[p])]) f(id, p);
      }
      // A place needs a following byte and a marked pair before any text of two or more bytes can
      // start there.
      if (p + 1 >= text.size() || !pairs_.test(pair_at(text, p))) continue;
      // Each length from 2 to 7 costs one map lookup at this place.
      for (std::size_t length = 2; length < kLongKey; ++length) {
        const auto& set = shorts_[length];
        if (set.empty() || p + length > text.size()) continue;
        if (auto it = set.find(text.substr(p, length)); it != set.end()) f(it->second, p);
      }
      if (longs_.empty() || p + kLongKey > text.size()) continue;
      auto it = longs_.find(key_at(text, p));
      if (it == longs_.end()) continue;
      // Several long texts can share their first 8 bytes, so each is compared whole. substr clamps
      // at the end, so a text that would run past the end never compares equal.
      for (const auto& [pattern, id] : it->second) {
        if (text.substr(p, pattern.size()) == pattern) f(id, p);
      }
    }
  }

 private:
  static std::size_t pair_at(std::string_view text, std::size_t p) {
    // The first byte is the low half and the second the high half of a 16-bit index. For example,
    // "ab" gives 0x61 | 0x62 << 8 = 0x6261.
    return static_cast<unsigned char>(text[p]) | (static_cast<std::size_t>(static_cast<unsigned char>(text[p + 1])) << 8);
  }
  static std::uint64_t key_at(std::string_view text, std::size_t p) {
    std::uint64_t key;
    // memcpy reads 8 bytes from any alignment. add() and each() build keys the same way, so their
    // keys agree; each() calls this only when 8 bytes remain.
    std::memcpy(&key, text.data() + p, sizeof key);
    return key;
  }
  bool singles_empty() const {
    for (const auto& s : singles_) {
      if (!s.empty()) return false;
    }
    return true;
  }

  // One list of ids per byte value, for one-byte texts.
  std::vector<std::uint32_t> singles_[256];
  std::bitset<65536> pairs_;
  std::unordered_map<std::string_view, std::uint32_t> shorts_[kLongKey];
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::string_view, std::uint32_t>>> longs_;
  std::size_t longest_ = 0;
};

// TextScan uses this to skip normalising pieces that NFC cannot change.
bool all_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Only A-Z are folded; other bytes, including UTF-8, are kept as they are.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Takes the text after the last dot, but only when that dot lies in the last path segment. For
// example, "word/a.b/c" gives "" and "x/Doc.XML" gives "xml".
std::string extension_of(std::string_view name) {
  const std::size_t slash = name.rfind('/'), dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return lower(name.substr(dot + 1));
}

// Returns -1 for any byte that is not a hex digit, which the callers treat as "not an escape".
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-escapes decoded, "+" a blank after "?"; nothing when that changes
// nothing or makes no UTF-8.
std::optional<std::string> url_decoded(std::string_view text) {
  std::string out;
  bool query = false, changed = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Decodes only when two hex digits follow; a "%" near the end or before non-hex is kept as it
    // is.
    if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
      changed = true;
      continue;
    }
    // Once a "?" is seen, every later "+" becomes a blank. For example, "a+b?c+d" gives "a+b?c d".
    if (c == '?') query = true;
    if (c == '+' && query) {
      out.push_back(' ');
      changed = true;
      continue;
    }
    out.push_back(c);
  }
  // No result when nothing changed, so callers do not search the same text twice. Also no result
  // when decoding produced bytes that are not UTF-8, such as a lone "%FF".
  if (!changed || !is_valid_utf8(out)) return std::nullopt;
  return out;
}

// The character that ends at `end` in UTF-8 bytes that may be anything (0
// when there is none there).
char32_t utf8_before(std::string_view text, std::size_t end) {
  // Steps back over continuation bytes to the lead byte. For example, with C3 A9 ending at `end`,
  // back=1 finds A9, a continuation byte; back=2 finds C3, which decodes with length 2, so U+00E9
  // is returned.
  for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
    const std::size_t start = end - back;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) continue;
    const Utf8Char c = decode_utf8(text, start);
    // A sequence whose decoded length does not end exactly at `end` gives 0, which readable()
    // rejects.
    return c.length == back ? c.code_point : 0;
  }
  return 0;
}

char32_t utf8_at(std::string_view text, std::size_t at) {
  return at < text.size() ? decode_utf8(text, at).code_point : 0;
}

// Reads one little-endian unit; the caller makes sure two bytes exist at `at`.
char32_t utf16_unit(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]) | (static_cast<char32_t>(static_cast<unsigned char>(text[at + 1])) << 8);
}

// A low surrogate preceded by a high one is read as the pair. Any other unit, including a lone
// surrogate, is returned as it is.
char32_t utf16_before(std::string_view text, std::size_t end) {
  if (end < 2) return 0;
  const char32_t unit = utf16_unit(text, end - 2);
  if (unit >= 0xDC00 && unit <= 0xDFFF && end >= 4) {
    const char32_t high = utf16_unit(text, end - 4);
    if (high >= 0xD800 && high <= 0xDBFF) return 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00);
  }
  return unit;
}

// Returns 0 when fewer than two bytes remain.
char32_t utf16_at(std::string_view text, std::size_t at) {
  if (at + 2 > text.size()) return 0;
  const char32_t unit = utf16_unit(text, at);
  if (unit >= 0xD800 && unit <= 0xDBFF && at + 4 <= text.size()) {
    const char32_t low = utf16_unit(text, at + 2);
    if (low >= 0xDC00 && low <= 0xDFFF) return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  return unit;
}

// A character that can stand in readable text: printable, or a blank.
bool readable(char32_t c) {
  // Tab, newline and carriage return count as readable blanks.
  if (c == '\t' || c == '\n' || c == '\r') return true;
  // Rejects C0 and C1 controls, DEL, surrogates, U+FFFD (which a broken decode yields) and
  // anything above U+10FFFF.
  return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) && !(c >= 0xD800 && c <= 0xDFFF) &&
         c != REPLACEMENT_CHARACTER && c <= 0x10FFFF;
}

// The number of UTF-8 bytes of a code point, used to step left over the character utf8_before
// found.
std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Whether [start, end) of raw bytes, read as UTF-8 (or as UTF-16LE when
// `utf16`), lies inside readable text of kReadableRun bytes or more.
bool in_readable_run(std::string_view data, std::size_t start, std::size_t end, bool utf16) {
  // Widens [a, b) one character at a time, leftward first and then rightward, until it spans 16
  // bytes or meets an unreadable character. For example, "AM" inside "at 9 AM on Monday" reaches
  // 16 bytes, while "AM" amid binary stops at once.
  std::size_t a = start, b = end;
  while (b - a < kReadableRun && a > 0) {
    const char32_t c = utf16 ? utf16_before(data, a) : utf8_before(data, a);
    if (!readable(c)) break;
    // In UTF-16 a character above U+FFFF takes 4 bytes (a surrogate pair) and any other takes 2.
    a -= utf16 ? (c >= 0x10000 ? 4 : 2) : utf8_length(c);
  }
  while (b - a < kReadableRun && b < data.size()) {
    const char32_t c = utf16 ? utf16_at(data, b) : decode_utf8(data, b).code_point;
    if (!readable(c)) break;
    b += utf16 ? (c >= 0x10000 ? 4 : 2) : utf8_length(c);
  }
  return b - a >= kReadableRun;
}

// Produces the UTF-16LE bytes of a text, so that raw parts storing text that way can be searched.
// For example, U+1F600 gives v=0xF600, and so the units D83D and DE00.
std::string utf16le(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Char c = decode_utf8(utf8, i);
    i += c.length;
    auto put = [&](char32_t unit) {
      out.push_back(static_cast<char>(unit & 0xFF));
      out.push_back(static_cast<char>(unit >> 8));
    };
    if (c.code_point >= 0x10000) {
      const char32_t v = c.code_point - 0x10000;
      put(0xD800 + (v >> 10));
      put(0xDC00 + (v & 0x3FF));
    } else {
      put(c.code_point);
    }
  }
  return out;
}

// Whether the part is a custom XML item ("customXml/item1.xml", in any
// package), the store whose values bound controls show: every attribute
// value of it is data.
bool custom_xml_item(std::string_view name) {
  // Case is folded, so "CustomXml/Item1.XML" also counts.
  const std::string folded = lower(name);
  const std::size_t slash = folded.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string_view file = std::string_view(folded).substr(slash + 1);
  const std::string_view folder = std::string_view(folded).substr(0, slash);
  // The folder must be exactly customXml or end in "/customXml", such as
  // "embeddings/a.docx/customXml/item2.xml".
  if (!(folder == "customxml" || folder.ends_with("/customxml")) || !file.starts_with("item") || !file.ends_with(".xml")) {
    return false;
  }
  // Takes the digits between "item" and ".xml". For example, "item12.xml" gives "12", and
  // "item.xml" gives an empty number and so false.
  const std::string_view number = file.substr(4, file.size() - 8);
  return !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A chunk that is not UTF-8 as its reader decodes it: UTF-16 after a byte
// order mark (a broken unit as U+FFFD), else Windows-1252 (its five
// undefined bytes as the C1 controls of their number).
std::string chunk_text(std::string_view data) {
  std::string out;
  // The byte order mark sets the byte order: FF FE is little-endian and FE FF is big-endian.
  if (data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF")) {
    const bool big = data[0] == '\xFE';
    auto unit = [&](std::size_t at) -> char32_t {
      const auto a = static_cast<unsigned char>(data[at]), b = static_cast<unsigned char>(data[at + 1]);
      return big ? (a << 8) | b : (b << 8) | a;
    };
    // Starts after the mark. An odd final byte is dropped.
    for (std::size_t i = 2; i + 1 < data.size(); i += 2) {
      char32_t cp = unit(i);
      // A high surrogate followed by a low one joins into one code point. For example, D83D DE00
      // gives U+1F600.
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < data.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
        i += 2;
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        cp = 0xFFFD;
      }
      append_utf8(out, cp);
    }
    return out;
  }
  static constexpr char32_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                                         0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                                         0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
  // Only bytes 0x80 to 0x9F go through the table; every other byte is taken as the code point of
  // the same number.
  for (char c : data) {
    const auto b = static_cast<unsigned char>(c);
    append_utf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
  }
  return out;
}

}  // namespace

// State is shared by every read: the texts, the Finders, the labels and the finding, plus the
// current part and its pending hits.
struct DocxReadback::State {
  std::vector<std::string> texts;  // NFC, by approved text ("" when not looked for)
  // The first and last code points of each text, for the word-edge test on raw bytes.
  std::vector<char32_t> first, last;
  // Labels in NFC. A hit that lies wholly inside an occurrence of a label is not counted.
  std::vector<std::string> labels;
  // TextScan keeps this many bytes behind its search point, so that a label can still be matched
  // there.
  std::size_t longest_label = 0;
  // By approved text, made when it is first met: each label holding it,
  // with the offsets where it stands in the label.
  std::vector<std::optional<std::vector<std::pair<std::uint32_t, std::size_t>>>> inside;
  // text_finder searches decoded, normalised text; utf8_finder searches raw bytes; utf16_finder
  // searches raw bytes for the UTF-16LE forms. All three share ids.
  Finder text_finder, utf8_finder, utf16_finder;
  std::vector<std::string> utf16_texts;
  DocxReadbackFinding finding;

  // Ids found in the current part. They reach the finding only through commit, so a part can drop
  // them and be read again another way.
  std::string part;
  std::vector<std::uint32_t> part_hits;
  // The number of nested archives read_any has open.
  int depth = 0;

  // Streamed parts: their name and what is held of them.
  std::string stream_name;
  // Set when the streamed part begins with a ZIP local header; it is then held whole and read as
  // an archive at end().
  bool stream_archive = false;
  std::string stream_held;

  // The same id may be added many times; commit sets its flag once either way.
  void hit(std::uint32_t id) { part_hits.push_back(id); }

  // A part with no hits is not listed, and each part name is listed only once.
  void commit(std::string_view name) {
    if (part_hits.empty()) return;
    for (std::uint32_t id : part_hits) finding.found[id] = 1;
    part_hits.clear();
    if (std::find(finding.parts.begin(), finding.parts.end(), name) == finding.parts.end()) {
      finding.parts.emplace_back(name);
    }
  }

  // Works out, once per text and then caches, where the text stands in each label. A hit at
  // `start` is inside a label when that label's bytes begin at start - at. For example, with label
  // "Dr Bob Smith" and text "Bob" at 3, a hit at 100 is dropped if the label stands at 97.
  bool inside_label(std::uint32_t id, std::string_view text, std::size_t start) {
    if (labels.empty()) return false;
    auto& where = inside[id];
    if (!where) {
      where.emplace();
      const std::string& t = texts[id];
      for (std::uint32_t l = 0; l < labels.size(); ++l) {
        for (std::size_t at = labels[l].find(t); at != std::string::npos; at = labels[l].find(t, at + 1)) {
          where->emplace_back(l, at);
        }
      }
    }
    for (const auto& [l, at] : *where) {
      // start >= at keeps the subtraction from wrapping. substr clamps, so a label that would run
      // past the buffer never matches.
      if (start >= at && text.substr(start - at, labels[l].size()) == labels[l]) return true;
    }
    return false;
  }

  // The readers of one part's bytes, from the most general dispatcher read_any down to the raw
  // byte search.
  void read_xml_or_raw(std::string_view name, std::string_view data);
  bool read_xml(std::string_view data, bool every_attribute);
  void read_html(std::string_view data);
  void read_raw(std::string_view data);
  void read_any(std::string_view name, std::string_view data);
};

namespace {

// A text that comes in pieces, searched in NFC under the word-end rule.
class TextScan {
 public:
  // Normalises pieces to NFC, appends them to a buffer, and searches the buffer in windows with
  // text_finder, the word-edge rule and the label rule.
  explicit TextScan(DocxReadback::State& state) : state_(state) {}

  void add(std::string_view piece) {
    // A long piece goes in slices, so that no whole copy of it is held.
    while (piece.size() > kWindow) {
      add(piece.substr(0, kWindow));
      piece.remove_prefix(kWindow);
    }
    // ASCII is unchanged by NFC, so with nothing pending it skips normalising.
    if (pending_.empty() && all_ascii(piece)) {
      push(piece);
      return;
    }
    pending_.append(piece);
    // Normalising stops before an ASCII character: nothing composes across
    // one.
    std::size_t cut = pending_.size();
    while (cut > 0 && static_cast<unsigned char>(pending_[cut - 1]) >= 0x80) --cut;
    // Also leaves the last ASCII character pending, since a combining mark in the next piece can
    // compose with it. For example, "cafe" then U+0301: "caf" is pushed and "e" is kept, which
    // later normalises with the mark to "é".
    if (cut > 0) --cut;
    // A pending run with no ASCII that grows past 64 KiB is cut at a character boundary 16 bytes
    // from its end, so pending_ stays bounded.
    if (cut == 0 && pending_.size() > 65536) cut = floor_char_boundary(pending_, pending_.size() - 16);
    // No ASCII character to cut at yet, so it waits for more text.
    if (cut == 0) return;
    push(nfc(std::string_view(pending_).substr(0, cut)));
    pending_.erase(0, cut);
  }

  // The text ends: what is left is searched.
  void finish() {
    // Normalises what is left and searches the buffer to its end, then resets, so a following text
    // starts fresh.
    if (!pending_.empty()) push(nfc(pending_));
    pending_.clear();
    search(buffer_.size());
    buffer_.clear();
    searched_ = 0;
  }

 private:
  // Searches only after kWindow new bytes have gathered, and stops `ahead` bytes short of the end
  // so that a match, the character after it and any label around it are all held. It then keeps
  // longest_label + 8 bytes behind the search point. For example, longest 20 and longest_label 30
  // give ahead 58 and keep 38.
  void push(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() - searched_ < kWindow) return;
    const std::size_t ahead = state_.text_finder.longest() + state_.longest_label + 8;
    if (buffer_.size() <= ahead) return;
    search(buffer_.size() - ahead);
    const std::size_t keep = state_.longest_label + 8;
    if (searched_ > keep) {
      const std::size_t drop = searched_ - keep;
      buffer_.erase(0, drop);
      searched_ -= drop;
    }
  }

  // Tests starts in [searched_, to). A match counts only at word edges and when no label encloses
  // it.
  void search(std::size_t to) {
    if (to <= searched_) return;
    const std::string_view text = buffer_;
    state_.text_finder.each(text, searched_, to, [&](std::uint32_t id, std::size_t start) {
      const std::size_t end = start + state_.texts[id].size();
      if (!at_word_edges(text, start, end)) return;
      if (state_.inside_label(id, text, start)) return;
      state_.hit(id);
    });
    searched_ = to;
  }

  DocxReadback::State& state_;
  std::string buffer_, pending_;
  std::size_t searched_ = 0;
};

// Searches a text on its own, so no match can join it with the text around it.
void scan_alone(DocxReadback::State& state, std::string_view text) {
  TextScan scan(state);
  scan.add(text);
  scan.finish();
}

// A text and, when it differs, its percent-decoded form.
void scan_link(DocxReadback::State& state, std::string_view text) {
  scan_alone(state, text);
  if (auto decoded = url_decoded(text)) scan_alone(state, *decoded);
}

// Raw character data of `raw` with its references expanded, in pieces.
template <typename F>
void expand(std::string_view raw, F&& f) {
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      f(raw.substr(i));
      return;
    }
    if (amp > i) f(raw.substr(i, amp - i));
    const std::size_t semi = raw.find(';', amp);
    if (semi == std::string_view::npos) {
      f(raw.substr(amp));
      return;
    }
    auto one = xml_unescape(raw.substr(amp, semi + 1 - amp));
    f(one ? std::string_view(*one) : raw.substr(amp, semi + 1 - amp));
    i = semi + 1;
  }
}

// Tab, newline and CR become blanks, as XML does to attribute values, and then references are
// expanded. If expanding fails, the blanked raw text is returned.
std::string attribute_text(std::string_view raw) {
  std::string blanks(raw);
  for (char& c : blanks) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  auto text = xml_unescape(blanks);
  return text ? *text : blanks;
}

struct Attr {
  std::string_view name, value;
};

// For each "=", the name is the non-blank word before it and the value lies between the next quote
// and the matching quote. For example, ` a="1" b = '2'` gives (a,1) and (b,2). It stops at the
// first "=" with no quote after it, or at an unclosed quote.
std::vector<Attr> attributes_in(std::string_view raw) {
  std::vector<Attr> out;
  std::size_t i = 0;
  for (;;) {
    const std::size_t eq = raw.find('=', i);
    if (eq == std::string_view::npos) return out;
    std::size_t name_end = eq;
    while (name_end > i && is_xml_space(raw[name_end - 1])) --name_end;
    std::size_t name_start = name_end;
    while (name_start > i && !is_xml_space(raw[name_start - 1])) --name_start;
    std::size_t q = eq + 1;
    while (q < raw.size() && raw[q] != '"' && raw[q] != '\'') ++q;
    if (q >= raw.size()) return out;
    const std::size_t close = raw.find(raw[q], q + 1);
    if (close == std::string_view::npos) return out;
    out.push_back({raw.substr(name_start, name_end - name_start), raw.substr(q + 1, close - q - 1)});
    i = close + 1;
  }
}

// Plain values are searched as they are; Link values are also searched percent-decoded.
enum class Shown : std::uint8_t { No, Plain, Link };

// Which attribute values a reader is shown.
Shown shown_value(std::string_view element, std::string_view attribute, bool form_field) {
  // These attributes are searched on any element.
  if (attribute == "author" || attribute == "initials" || attribute == "alt") return Shown::Plain;
  if ((element == "docPr" || element == "cNvPr") && (attribute == "descr" || attribute == "title")) return Shown::Plain;
  if (element == "imagedata" && attribute == "title") return Shown::Plain;
  if (element == "presenceInfo" && attribute == "userId") return Shown::Plain;
  if (element == "textpath" && attribute == "string") return Shown::Plain;
  if (element == "alias" && attribute == "val") return Shown::Plain;
  if (element == "listItem" && (attribute == "displayText" || attribute == "value")) return Shown::Plain;
  if (element == "docVar" && attribute == "val") return Shown::Plain;
  if (element == "hyperlink" && (attribute == "tooltip" || attribute == "anchor")) return Shown::Link;
  if ((element == "hlinkClick" || element == "hlinkHover") && attribute == "tooltip") return Shown::Link;
  if (element == "fldSimple" && attribute == "instr") return Shown::Link;
  // Form-field values count only inside an open ffData element.
  if (form_field && attribute == "val" &&
      (element == "default" || element == "result" || element == "listEntry" || element == "helpText" ||
       element == "statusText")) {
    return Shown::Plain;
  }
  return Shown::No;
}

}  // namespace

// Tokenizes the part and routes each text to a stream chosen by its innermost open element,
// searching attribute values and unrouted text on their own. Returns false on a tokenizer error,
// and the caller then drops the part's hits.
bool DocxReadback::State::read_xml(std::string_view data, bool every_attribute) {
  // The original is the text as it stood before the tracked changes: what
  // is neither inserted nor moved here, and what was deleted. A name that an
  // edit split between kept and deleted text reads whole there (and in the
  // markup the word processor shows).
  enum Stream { kShown, kDeleted, kField, kOriginal, kNone };
  // One TextScan for each stream except kNone, whose texts are each searched alone.
  TextScan streams[4] = {TextScan(*this), TextScan(*this), TextScan(*this), TextScan(*this)};
  // While this is above zero, shown and deleted text are kept out of the original stream.
  std::size_t inserted = 0;  // open `ins` and `moveTo` elements
  // Field instruction text is joined across instrText pieces so that its percent-decoded form can
  // be searched once at the end.
  std::string field_text;
  // The open elements, each by the stream its text belongs to and whether
  // its blanks are kept; a run of alike elements is one entry, so a deep
  // document costs little.
  struct Open {
    std::uint8_t stream;
    std::uint8_t preserve;
    std::uint32_t count;
  };
  std::vector<Open> open;
  // For example, w:body, w:p and w:r, all kNone and without preserve, make one entry with count 3.
  auto push_open = [&](std::uint8_t stream, std::uint8_t preserve) {
    if (!open.empty() && open.back().stream == stream && open.back().preserve == preserve &&
        open.back().count < UINT32_MAX) {
      ++open.back().count;
    } else {
      open.push_back({stream, preserve, 1});
    }
  };
  auto pop_open = [&] {
    // A pop with nothing open does nothing.
    if (!open.empty() && --open.back().count == 0) open.pop_back();
  };
  // Inside tabs or tabLst a `tab` element defines a tab stop, not a tab character.
  std::size_t tab_stops = 0, form_fields = 0;
  // Namespace prefixes declared on the open elements, by depth: DrawingML's
  // text keeps its blanks, whatever xml:space says.
  struct Prefix {
    std::string_view name;
    std::size_t depth;
    bool drawing;
  };
  std::vector<Prefix> prefixes;
  std::size_t depth = 0;
  // The innermost declaration of the prefix decides. An unprefixed name looks up the default
  // "xmlns" declaration, which is stored under an empty name.
  auto drawing_text = [&](std::string_view qualified) {
    const std::size_t colon = qualified.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
    for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) {
      if (it->name == prefix) return it->drawing;
    }
    return false;
  };
  auto stream_of = [&](std::string_view local) {
    if (local == "t") return kShown;
    if (local == "delText") return kDeleted;
    if (local == "instrText" || local == "delInstrText") return kField;
    return kNone;
  };
  // For example, kept "Jo", deleted "hn" and inserted "e" give the shown stream "Joe", the deleted
  // stream "hn" and the original stream "John".
  auto feed = [&](int stream, std::string_view text) {
    streams[stream].add(text);
    if (stream == kField) field_text.append(text);
    if ((stream == kShown || stream == kDeleted) && inserted == 0) streams[kOriginal].add(text);
  };
  // Text is not trimmed here, so that the xml:space rule below decides.
  XmlTokenizer tokenizer(data, XmlOptions{.trim_text = false});
  for (;;) {
    auto event = tokenizer.next();
    if (!event) return false;
    if (event->kind == XmlEventKind::End) break;
    const std::string_view local = xml_local_name(event->name);
    switch (event->kind) {
      case XmlEventKind::StartTag:
      case XmlEventKind::EmptyTag: {
        // preserve is inherited from the enclosing element unless xml:space sets it.
        bool preserve = open.empty() ? false : open.back().preserve;
        if (auto space = xml_attribute(event->attributes, "xml:space")) preserve = *space == "preserve";
        const std::vector<Attr> attributes = attributes_in(event->attributes);
        if (event->kind == XmlEventKind::StartTag) {
          ++depth;
          for (const Attr& a : attributes) {
            // Declarations are recorded only for start tags, at the depth they open, and are
            // dropped again at that element's end tag.
            if (a.name == "xmlns" || a.name.starts_with("xmlns:")) {
              prefixes.push_back({a.name.size() > 5 ? a.name.substr(6) : std::string_view(), depth,
                                  a.value == "http://schemas.openxmlformats.org/drawingml/2006/main" ||
                                      a.value == "http://purl.oclc.org/ooxml/drawingml/main"});
            }
          }
          // DrawingML text keeps its blanks.
          if (local == "t" && drawing_text(event->name)) preserve = true;
        }
        // Only the targets of External relationships are searched, for example hyperlink
        // addresses.
        const bool is_relationship = local == "Relationship" &&
                                     xml_attribute(event->attributes, "TargetMode") == std::optional<std::string_view>("External");
        for (const Attr& a : attributes) {
          if (is_relationship && a.name == "Target") {
            scan_link(*this, attribute_text(a.value));
            continue;
          }
          // In custom XML items every attribute value except namespace declarations is searched.
          if (every_attribute && a.name != "xmlns" && !a.name.starts_with("xmlns:")) {
            scan_alone(*this, attribute_text(a.value));
            continue;
          }
          const Shown how = shown_value(local, xml_local_name(a.name), form_fields > 0);
          if (how == Shown::Plain) scan_alone(*this, attribute_text(a.value));
          if (how == Shown::Link) scan_link(*this, attribute_text(a.value));
        }
        // Counts only start tags; an empty `<w:tabs/>` encloses nothing.
        if (local == "tabs" || local == "tabLst") tab_stops += event->kind == XmlEventKind::StartTag;
        if (local == "ffData") form_fields += event->kind == XmlEventKind::StartTag;
        // A tab outside any tab-stop list becomes a tab character; a ptab always does.
        if ((local == "tab" && tab_stops == 0) || local == "ptab") feed(kShown, "\t");
        if (local == "noBreakHyphen") feed(kShown, "-");
        if (local == "br" || local == "cr") feed(kShown, "\n");
        if ((local == "ins" || local == "moveTo") && event->kind == XmlEventKind::StartTag) ++inserted;
        // A text box stands apart from the paragraph that anchors it.
        if (local == "txbxContent" && event->kind == XmlEventKind::StartTag) {
          // A newline goes into every stream so that a text box's words do not join the paragraph
          // text around them.
          for (TextScan& s : streams) s.add("\n");
        }
        if (event->kind == XmlEventKind::StartTag) {
          // Only start tags are pushed, since an empty tag holds no text.
          push_open(static_cast<std::uint8_t>(stream_of(local)), static_cast<std::uint8_t>(preserve));
        }
        break;
      }
      case XmlEventKind::EndTag:
        pop_open();
        while (!prefixes.empty() && prefixes.back().depth == depth) prefixes.pop_back();
        if (depth > 0) --depth;
        if ((local == "tabs" || local == "tabLst") && tab_stops > 0) --tab_stops;
        if (local == "ffData" && form_fields > 0) --form_fields;
        if ((local == "ins" || local == "moveTo") && inserted > 0) --inserted;
        // A newline at each paragraph end keeps the last word of one paragraph apart from the
        // first word of the next.
        if (local == "p" || local == "txbxContent") {
          for (TextScan& s : streams) s.add("\n");
        }
        break;
      case XmlEventKind::Text: {
        const int stream = open.empty() ? static_cast<int>(kNone) : open.back().stream;
        std::string_view raw = event->text;
        if (stream == kNone) {
          // Text outside t, delText and instrText is searched on its own.
          TextScan alone(*this);
          expand(raw, [&](std::string_view piece) { alone.add(piece); });
          alone.finish();
          break;
        }
        // Unless xml:space="preserve" (or DrawingML) holds, blanks at either end are dropped.
        if (!open.back().preserve) {
          while (!raw.empty() && is_xml_space(raw.front())) raw.remove_prefix(1);
          while (!raw.empty() && is_xml_space(raw.back())) raw.remove_suffix(1);
        }
        expand(raw, [&](std::string_view piece) { feed(stream, piece); });
        break;
      }
      // CDATA holds no references, so it is fed as it stands.
      case XmlEventKind::CData: {
        const int stream = open.empty() ? static_cast<int>(kNone) : open.back().stream;
        if (stream == kNone) {
          scan_alone(*this, event->text);
        } else {
          feed(stream, event->text);
        }
        break;
      }
      default:
        break;
    }
  }
  for (TextScan& s : streams) s.finish();
  // Searched only when decoding changes the field text, as url_decoded returns nothing otherwise.
  if (auto decoded = url_decoded(field_text)) scan_alone(*this, *decoded);
  return true;
}

// decode expands numeric references and a short list of named ones. Text between tags is searched
// both joined across tags (so "<b>Jo</b>hn" reads "John") and piece by piece; comments and
// attribute values are searched alone.
void DocxReadback::State::read_html(std::string_view data) {
  auto decode = [](std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // A reference needs its ";" within 10 bytes of the "&".
      const std::size_t semi = raw[i] == '&' ? raw.find(';', i) : std::string_view::npos;
      if (semi == std::string_view::npos || semi - i > 10) {
        out.push_back(raw[i]);
        continue;
      }
      const std::string_view ref = raw.substr(i + 1, semi - i - 1);
      char32_t cp = 0;
      // "#" begins a decimal reference and "#x" or "#X" a hex one. Any other character makes cp 0,
      // and the reference is then kept raw.
      if (ref.size() > 1 && ref[0] == '#') {
        const bool hex = ref[1] == 'x' || ref[1] == 'X';
        for (char c : ref.substr(hex ? 2 : 1)) {
          const int v = hex ? hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
          if (v < 0) {
            cp = 0;
            break;
          }
          cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
          // Stops adding digits once the value is out of range; the check below then keeps the
          // text raw.
          if (cp > 0x10FFFF) break;
        }
      } else {
        static const std::pair<std::string_view, char32_t> kNames[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0},
            {"eacute", 0xE9}, {"Eacute", 0xC9}, {"egrave", 0xE8}, {"aacute", 0xE1}, {"agrave", 0xE0},
            {"ccedil", 0xE7}, {"atilde", 0xE3}, {"otilde", 0xF5}, {"ouml", 0xF6}, {"uuml", 0xFC},
            {"auml", 0xE4}, {"Ouml", 0xD6}, {"Uuml", 0xDC}, {"Auml", 0xC4}, {"szlig", 0xDF},
            {"ntilde", 0xF1}, {"oacute", 0xF3}, {"iacute", 0xED}, {"uacute", 0xFA}};
        for (const auto& [name, value] : kNames) {
          if (name == ref) cp = value;
        }
      }
      // For an unknown, zero or too large reference the "&" is kept and scanning goes on at the
      // next byte.
      if (cp == 0 || cp > 0x10FFFF) {
        out.push_back(raw[i]);
        continue;
      }
      append_utf8(out, cp);
      i = semi;
    }
    return out;
  };
  TextScan joined(*this);
  std::size_t i = 0;
  while (i < data.size()) {
    if (data[i] != '<') {
      const std::size_t end = std::min(data.find('<', i), data.size());
      const std::string text = decode(data.substr(i, end - i));
      joined.add(text);
      scan_alone(*this, text);
      i = end;
      continue;
    }
    // Comment bodies are searched alone; an unclosed comment runs to the end of the data.
    if (data.substr(i, 4) == "<!--") {
      const std::size_t close = data.find("-->", i + 4);
      const std::size_t end = close == std::string_view::npos ? data.size() : close;
      scan_alone(*this, data.substr(i + 4, end - i - 4));
      i = close == std::string_view::npos ? data.size() : close + 3;
      continue;
    }
    const std::size_t close = data.find('>', i);
    const std::size_t end = close == std::string_view::npos ? data.size() : close;
    const std::string_view tag = data.substr(i + 1, end - i - 1);
    // Quoted values, then unquoted ones.
    for (std::size_t q = 0; q < tag.size(); ++q) {
      if (tag[q] != '=') continue;
      std::size_t v = q + 1;
      while (v < tag.size() && (tag[v] == ' ' || tag[v] == '\t' || tag[v] == '\n' || tag[v] == '\r')) ++v;
      if (v >= tag.size()) break;
      std::size_t value_end;
      if (tag[v] == '"' || tag[v] == '\'') {
        value_end = tag.find(tag[v], v + 1);
        if (value_end == std::string_view::npos) value_end = tag.size();
        scan_alone(*this, decode(tag.substr(v + 1, value_end - v - 1)));
      } else {
        value_end = v;
        while (value_end < tag.size() && tag[value_end] != ' ' && tag[value_end] != '\t' && tag[value_end] != '\n') {
          ++value_end;
        }
        scan_alone(*this, decode(tag.substr(v, value_end - v)));
      }
      q = value_end;
    }
    // An unclosed tag ends the data.
    i = close == std::string_view::npos ? data.size() : close + 1;
  }
  joined.finish();
}

// Searches the bytes for each text both as UTF-8 and as UTF-16LE, with the word-edge rule applied
// to the characters on either side. The readable-run test applies to matches under 4 bytes in
// their searched form; so "AM" needs it in UTF-8 (2 bytes) but not in UTF-16 (4 bytes).
void DocxReadback::State::read_raw(std::string_view data) {
  utf8_finder.each(data, 0, data.size(), [&](std::uint32_t id, std::size_t start) {
    const std::string& t = texts[id];
    if (!word_edges_allow(utf8_before(data, start), first[id], last[id], utf8_at(data, start + t.size()))) return;
    if (t.size() < kShortRaw && !in_readable_run(data, start, start + t.size(), false)) return;
    hit(id);
  });
  utf16_finder.each(data, 0, data.size(), [&](std::uint32_t id, std::size_t start) {
    const std::string& t = utf16_texts[id];
    if (!word_edges_allow(utf16_before(data, start), first[id], last[id], utf16_at(data, start + t.size()))) return;
    if (t.size() < kShortRaw && !in_readable_run(data, start, start + t.size(), true)) return;
    hit(id);
  });
}

void DocxReadback::State::read_any(std::string_view name, std::string_view data) {
  part = std::string(name);
  part_hits.clear();
  // A part that starts with a ZIP local header is read as an archive, each file entry under the
  // name "outer/inner", while the depth allows.
  if (data.substr(0, 4) == std::string_view("PK\x03\x04", 4) && depth < kMaxDepth) {
    auto archive = ZipReader::open(data);
    if (archive) {
      ++depth;
      const std::uint64_t count = archive->entry_count();
      bool whole = true;
      // Stops at the first entry that cannot be opened or read. Entries read before that keep what
      // they committed under their own names.
      for (std::uint64_t i = 0; i < count && whole; ++i) {
        auto entry = archive->open_entry(i);
        auto inner = entry ? archive->read(i) : Result<std::string>(fail("unreadable"));
        if (!entry || !inner) {
          whole = false;
          break;
        }
        // Directory entries hold no data.
        if (!entry->name.empty() && entry->name.back() == '/') continue;
        read_any(std::string(name) + "/" + entry->name, *inner);
      }
      --depth;
      // After a complete archive read, the outer part itself commits nothing.
      if (whole) return;
    }
    // The nested reads overwrote part, so it is reset before the bytes are read again as a plain
    // part.
    part = std::string(name);
    part_hits.clear();
  }
  const std::string ext = extension_of(name);
  const bool utf8 = is_valid_utf8(data);
  // HTML that is not UTF-8 is decoded as chunk_text does and is also searched raw.
  if (ext == "htm" || ext == "html" || ext == "xhtml") {
    if (utf8) {
      read_html(data);
    } else {
      read_html(chunk_text(data));
      read_raw(data);
    }
  } else if (ext == "txt") {
    if (utf8) {
      scan_alone(*this, data);
    } else {
      scan_alone(*this, chunk_text(data));
    }
    read_raw(data);
  } else {
    // read_xml_or_raw commits the part itself.
    read_xml_or_raw(name, data);
    return;
  }
  commit(name);
}

// Takes a part as XML when its first non-blank byte is "<" or when it starts with a UTF-8 byte
// order mark, which is stripped before tokenizing. If parsing fails, the hits gathered are dropped
// and the bytes are searched raw.
void DocxReadback::State::read_xml_or_raw(std::string_view name, std::string_view data) {
  std::size_t first_byte = 0;
  while (first_byte < data.size() && is_xml_space(data[first_byte])) ++first_byte;
  const bool looks_xml = data.substr(first_byte, 1) == "<" || data.substr(0, 3) == "\xEF\xBB\xBF";
  if (looks_xml && is_valid_utf8(data)) {
    std::string_view text = data.substr(0, 3) == "\xEF\xBB\xBF" ? data.substr(3) : data;
    if (read_xml(text, custom_xml_item(name))) {
      commit(name);
      return;
    }
    part_hits.clear();
  }
  read_raw(data);
  commit(name);
}

// An empty `wanted` selects every text. A text that is empty, holds a NUL or is not UTF-8 is
// skipped, and so is one whose NFC form repeats an earlier text's form; texts[k] stays empty for
// each of these and no Finder gets it.
DocxReadback::DocxReadback(const std::vector<std::string>& originals, const std::vector<std::string>& labels,
                           const std::vector<std::uint8_t>& wanted)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.texts.resize(originals.size());
  s.first.resize(originals.size());
  s.last.resize(originals.size());
  s.utf16_texts.resize(originals.size());
  s.inside.resize(originals.size());
  s.finding.found.assign(originals.size(), 0);
  std::unordered_map<std::string, std::uint32_t> seen;
  for (std::uint32_t k = 0; k < originals.size(); ++k) {
    if (!wanted.empty() && (k >= wanted.size() || !wanted[k])) continue;
    const std::string& o = originals[k];
    if (o.empty() || o.find('\0') != std::string::npos || !is_valid_utf8(o)) continue;
    std::string text = nfc(o);
    // Equal texts are one: the first stands for the others.
    if (!seen.try_emplace(text, k).second) continue;
    s.texts[k] = std::move(text);
  }
  for (std::uint32_t k = 0; k < originals.size(); ++k) {
    const std::string& t = s.texts[k];
    if (t.empty()) continue;
    s.first[k] = decode_utf8(t, 0).code_point;
    // floor_char_boundary of size - 1 is where the last character starts.
    s.last[k] = decode_utf8(t, floor_char_boundary(t, t.size() - 1)).code_point;
    s.utf16_texts[k] = utf16le(t);
    s.text_finder.add(t, k);
    s.utf8_finder.add(t, k);
    s.utf16_finder.add(s.utf16_texts[k], k);
  }
  // Labels that are empty or not UTF-8 are ignored.
  for (const std::string& l : labels) {
    if (l.empty() || !is_valid_utf8(l)) continue;
    s.labels.push_back(nfc(l));
    s.longest_label = std::max(s.longest_label, s.labels.back().size());
  }
  // Equal texts answer for each other.
  s.finding.found.assign(originals.size(), 0);
}

DocxReadback::~DocxReadback() = default;

// Reads a part held whole in memory.
void DocxReadback::read_part(std::string_view name, std::string_view data) { state_->read_any(name, data); }

// Starts a streamed part; piece() calls and then end() must follow.
void DocxReadback::begin(std::string_view name) {
  state_->stream_name = std::string(name);
  state_->stream_archive = false;
  state_->stream_held.clear();
  state_->part = state_->stream_name;
  state_->part_hits.clear();
}

void DocxReadback::piece(std::string_view data) {
  State& s = *state_;
  // The first piece decides: if it starts with a ZIP header, the whole stream is held and read as
  // an archive at end().
  if (s.stream_held.empty() && !s.stream_archive && data.substr(0, 4) == std::string_view("PK\x03\x04", 4)) {
    s.stream_archive = true;
  }
  if (s.stream_archive) {
    s.stream_held.append(data);
    return;
  }
  // A text that lies across two pieces is seen in the held edge of the last.
  s.stream_held.append(data);
  // Keeps the longest raw text plus 8 bytes plus two readable runs. For example, a longest text of
  // 40 bytes gives 80, which is enough for a match across pieces and the readable run around it.
  const std::size_t keep = std::max(s.utf8_finder.longest(), s.utf16_finder.longest()) + 8 + 2 * kReadableRun;
  // Searches once more than kWindow plus keep bytes are held. The kept tail is searched again with
  // the next batch; a hit found twice only sets its flag twice.
  if (s.stream_held.size() > kWindow + keep) {
    const std::string_view held = s.stream_held;
    s.read_raw(held.substr(0, held.size()));
    s.stream_held.erase(0, s.stream_held.size() - keep);
  }
}

// An archive stream goes through read_any, which commits; any other stream has its last held bytes
// searched and is then committed.
void DocxReadback::end() {
  State& s = *state_;
  if (s.stream_archive) {
    s.read_any(s.stream_name, s.stream_held);
  } else {
    s.read_raw(s.stream_held);
    s.commit(s.stream_name);
  }
  s.stream_held.clear();
  // Frees the held buffer, which can have grown to a whole archive.
  s.stream_held.shrink_to_fit();
}

// Entries with markup or text extensions are read whole; all others are streamed. The first entry
// that cannot be opened or read ends the walk with its error, and the parts read before it keep
// their findings. `prefix` is put before every entry name.
Status DocxReadback::read_package(std::string_view bytes, std::string_view prefix) {
  auto archive = ZipReader::open(bytes);
  if (!archive) return fail(archive.error());
  const std::uint64_t count = archive->entry_count();
  for (std::uint64_t i = 0; i < count; ++i) {
    auto entry = archive->open_entry(i);
    if (!entry) return fail(entry.error());
    if (!entry->name.empty() && entry->name.back() == '/') continue;
    const std::string name = std::string(prefix) + entry->name;
    const std::string ext = extension_of(entry->name);
    static constexpr std::string_view kWhole[] = {"xml", "rels", "vml", "htm", "html", "xhtml", "txt"};
    if (std::find(std::begin(kWhole), std::end(kWhole), ext) != std::end(kWhole)) {
      auto data = archive->read(i);
      if (!data) return fail(data.error());
      read_part(name, *data);
      continue;
    }
    // Anything else may be large: it is read as it comes.
    begin(name);
    Status read = archive->read_into(i, [&](std::string_view piece_data) -> Status {
      piece(piece_data);
      return {};
    });
    if (!read) return read;
    end();
  }
  return {};
}

const DocxReadbackFinding& DocxReadback::finding() const { return state_->finding; }

}  // namespace tarnel
