/*
 * Builds random document parts together with the outcome a correct redactor must give for them,
 * then checks the redactor against that outcome. The Builder writes the XML and, alongside it, the
 * sequence of tags and text slots the XML holds. texts_of joins the slots into the texts readers
 * see, stream by stream, and make_rows draws replacement rows, mostly cut from those texts. expect
 * finds every whole-word occurrence, merges overlaps and writes the expected tokens and per-row
 * counts. check_search_case runs redact_document_xml, re-reads its output as tokens with tokens_of
 * and compares both against the model; all choices go through one Choices, so the same bytes or
 * seed give the same case.
 */
#include "search_model.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "platform/unicode/utf8.hpp"
#include "platform/unicode/word_edges.hpp"
#include "platform/xml/xml_tokenizer.hpp"

namespace tarnel::test {

// Draws a number below n, from the engine or from the byte string. Asking for n of 0 or 1 consumes
// nothing. In byte mode it reads one byte, or two (high byte first) when n exceeds 256, and a
// used-up string reads as zeros, so any byte string yields a complete case: for n = 300, bytes
// 0x01 0x2C make 300 and the pick 0.
std::size_t Choices::pick(std::size_t n) {
  if (n <= 1) return 0;
  if (random_) return engine_() % n;
  std::size_t v = 0;
  for (std::size_t k = 0; k < (n > 256 ? 2u : 1u); ++k) v = (v << 8) | (at_ < bytes_.size() ? bytes_[at_++] : 0);
  return v % n;
}

namespace {

// The texts, as the model names them.
constexpr int kShown = 0, kDeleted = 1, kField = 2, kDeletedField = 3, kAlternate = 4, kTexts = 5;

// A character as the part writes it and as it reads unescaped.
struct Atom {
  // xml is what goes into the part; text is what a reader gets after unescaping, and is also what
  // CDATA sections and the model use.
  std::string xml, text;
};

// Letters, some written as character references or as a base letter with a combining mark, so that
// unescaping and normalization both come into play.
const Atom kLetters[] = {{"a", "a"},
                         {"b", "b"},
                         {"n", "n"},
                         {"\u00e9", "\u00e9"},
                         {"&#233;", "\u00e9"},
                         {"e\u0301", "e\u0301"},
                         {"\u0436", "\u0436"}};
// kOthers[0] is the blank that trimming recognizes by its written form; the long pieces draw only
// from the first three entries.
const Atom kOthers[] = {{" ", " "},       {" ", " "},         {"-", "-"},           {".", "."},
                        {"@", "@"},       {"&amp;", "&"},     {"&lt;", "<"},        {"&gt;", ">"},
                        {"&quot;", "\""}, {"'", "'"},         {"1", "1"},           {"&#x31;", "1"},
                        {"\u4e2d", "\u4e2d"}, {"&#x4e2d;", "\u4e2d"}, {"\u6587", "\u6587"}, {"]", "]"}};
// What field codes add: encoded bytes, a query and its blanks, a "%" that
// encodes nothing.
const Atom kLinks[] = {{"%20", "%20"}, {"%40", "%40"}, {"%41", "%41"}, {"%C3%A9", "%C3%A9"}, {"?", "?"},
                       {"+", "+"},     {"%", "%"},     {"%4", "%4"},   {"=", "="},           {"&#37;41", "%41"}};
// CDATA content is written as it reads, so these entries hold no references.
const char* const kCData[] = {"a", "b", "n", "\u00e9", " ", "-", "&", "<", ">", "]", "\u4e2d"};
// The replacements include a forbidden control byte, markup characters and "]]>", so control
// filtering, escaping and CDATA splitting are all exercised.
const char* const kNewTexts[] = {"[N]", "#", "X", " Y", "Z ", " ", "\x01", "<&>", "]]>", "a", "\u00e9", "\u4e2d",
                                 "%", "a b", "+"};

// Text sits in a stream element, Loose is character data outside one, Char is a character that an
// empty element or a paragraph's end makes, and Line is a break that a text box's edge makes
// without writing anything.
enum class SlotKind { Text, Loose, CData, Char, Line };

// A piece of the part's text, or a character an element (or a box's edge)
// makes.
struct Slot {
  SlotKind kind = SlotKind::Text;
  // The text a Text, Char or Line slot joins; Loose and CData slots do not use it.
  int stream = kShown;
  // Whether the element carries xml:space="preserve"; without it, leading and trailing blank atoms
  // are trimmed.
  bool preserve = false;
  std::vector<Atom> atoms;
  // The character a Char or Line slot adds to its stream.
  char ch = 0;
  std::string tag;  // Char: its empty element ("w:tab"); none for a paragraph's end
  // Text, Loose, CData: the text it adds (trimmed), filled by the model.
  std::string full;
};

// The document in order: tags (their token) and slots.
struct Item {
  // True when index points into slots; otherwise token is what tokens_of reads for a tag.
  bool slot;
  std::size_t index;
  std::string token;
};

// Writes the part and records each tag and slot in items, in the same order, so that expect can
// rebuild the token sequence with every slot replaced by its redacted text.
class Builder {
 public:
  explicit Builder(Choices& c) : c_(c) {}

  std::vector<Slot> slots;
  std::vector<Item> items;
  std::string xml;

  // With a chance of 1 in 40, long_ allows one piece over 64 KB, which atoms then spends.
  void document() {
    tag("<w:document xmlns:w=\"urn:w\" xmlns:mc=\"urn:mc\" xmlns:wps=\"urn:wps\" xmlns:v=\"urn:v\">", "<w:document");
    start("w:body");
    long_ = c_.pick(40) == 0;
    for (std::size_t p = 1 + c_.pick(3); p > 0; --p) paragraph(false, false);
    end("w:body");
    end("w:document");
  }

 private:
  std::size_t pick(std::size_t n) { return c_.pick(n); }
  // The token is the form tokens_of prints, such as "<w:b/" for an empty element, not the written
  // text.
  void tag(const std::string& written, const std::string& token) {
    xml += written;
    items.push_back(Item{false, 0, token});
  }
  void start(const std::string& name, const std::string& attributes = "") {
    tag("<" + name + attributes + ">", "<" + name);
  }
  void end(const std::string& name) { tag("</" + name + ">", "</" + name); }
  // Text and Loose slots write each atom's escaped form, and CDATA slots write its plain form
  // inside a section; a Line writes nothing and a Char writes only its empty element.
  void add(Slot s) {
    switch (s.kind) {
      case SlotKind::Text:
      case SlotKind::Loose:
        for (const Atom& a : s.atoms) xml += a.xml;
        break;
      case SlotKind::CData:
        xml += "<![CDATA[";
        for (const Atom& a : s.atoms) xml += a.text;
        xml += "]]>";
        break;
      case SlotKind::Char:
        if (!s.tag.empty()) xml += "<" + s.tag + "/>";
        break;
      case SlotKind::Line:
        break;
    }
    slots.push_back(std::move(s));
    items.push_back(Item{true, slots.size() - 1, ""});
  }

  // Link text (field codes) may also draw from kLinks: k of 4 or 5 out of 6.
  std::vector<Atom> atoms(bool link) {
    std::vector<Atom> out;
    auto word = [&] {
      for (std::size_t n = 1 + pick(3); n > 0; --n) out.push_back(kLetters[pick(std::size(kLetters))]);
    };
    if (long_ && pick(4) == 0) {
      // A piece over 64 KB, where matches keep coming.
      long_ = false;
      // Counts four bytes for each word and separator, so the piece ends once that estimate
      // reaches 70000.
      std::size_t bytes = 0;
      while (bytes < 70000) {
        word();
        out.push_back(kOthers[pick(3)]);
        bytes += 4;
      }
      return out;
    }
    for (std::size_t n = 1 + pick(6); n > 0; --n) {
      const std::size_t k = pick(link ? 6 : 4);
      if (k < 2) {
        word();
      } else if (k < 4) {
        out.push_back(kOthers[pick(std::size(kOthers))]);
      } else {
        out.push_back(kLinks[pick(std::size(kLinks))]);
      }
    }
    return out;
  }

  void text_element(const std::string& name, int stream) {
    // Two in three elements keep their blanks.
    const bool preserve = pick(3) != 0;
    start(name, preserve ? " xml:space=\"preserve\"" : "");
    // One piece, or two with a chance of 1 in 5. The second piece is set off by a CDATA section
    // (in w:t only, half the time) or by a comment, so the stream is split by other markup.
    for (std::size_t k = 0, pieces = 1 + (pick(5) == 0); k < pieces; ++k) {
      if (k > 0) {
        if (name == "w:t" && pick(2) == 0) {
          cdata();
        } else {
          tag("<!--c-->", "<!--");
        }
      }
      Slot s;
      s.kind = SlotKind::Text;
      s.stream = stream;
      s.preserve = preserve;
      if (pick(4) == 0) s.atoms.push_back(kOthers[0]);
      for (Atom& a : atoms(stream == kField || stream == kDeletedField)) s.atoms.push_back(std::move(a));
      if (pick(4) == 0) s.atoms.push_back(kOthers[0]);
      // Now and then blanks only.
      if (pick(20) == 0) s.atoms = {kOthers[0]};
      // Long pieces keep their blanks (those over 64 KB are written out
      // before their edges are known).
      if (s.atoms.size() > 1000 && !preserve) s.atoms.resize(1000);
      add(std::move(s));
    }
    end(name);
  }

  void cdata() {
    Slot s;
    s.kind = SlotKind::CData;
    std::string content;
    for (std::size_t n = pick(10); n > 0; --n) {
      std::string next = kCData[pick(std::size(kCData))];
      // A ">" right after "]]" would close the section early, so it is left out.
      if (next == ">" && content.ends_with("]]")) continue;
      content += next;
      s.atoms.push_back(Atom{next, next});
    }
    add(std::move(s));
  }

  void loose() {
    Slot s;
    s.kind = SlotKind::Loose;
    s.atoms = atoms(false);
    add(std::move(s));
  }

  void character(int stream) {
    Slot s;
    s.kind = SlotKind::Char;
    s.stream = stream;
    // A tab, a break or a non-breaking hyphen, each read as one character of its stream.
    const std::size_t k = pick(3);
    s.ch = k == 0 ? '\t' : k == 1 ? '\n' : '-';
    s.tag = k == 0 ? "w:tab" : k == 1 ? "w:br" : "w:noBreakHyphen";
    add(std::move(s));
  }

  // A box edge breaks its stream the way a line break does, but writes no markup.
  void line(int stream) {
    Slot s;
    s.kind = SlotKind::Line;
    s.stream = stream;
    s.ch = '\n';
    add(std::move(s));
  }

  void paragraph(bool hidden, bool in_box) {
    start("w:p");
    if (pick(8) == 0) loose();
    for (std::size_t r = 1 + pick(4); r > 0; --r) run(hidden, in_box);
    // The paragraph's end counts as a newline with no tag of its own, so expect never emits a
    // token for it.
    Slot end_of_paragraph;
    end_of_paragraph.kind = SlotKind::Char;
    end_of_paragraph.stream = hidden ? kAlternate : kShown;
    end_of_paragraph.ch = '\n';
    add(std::move(end_of_paragraph));
    end("w:p");
  }

  void run(bool hidden, bool in_box) {
    const int shown = hidden ? kAlternate : kShown;
    // Five in fifteen runs are plain text. The rest cover moved and deleted text, field codes and
    // their deleted form, element characters, text boxes, CDATA inside an unknown element, and
    // loose text.
    switch (pick(15)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
        start("w:r");
        if (pick(3) == 0) {
          start("w:rPr");
          tag("<w:b/>", "<w:b/");
          end("w:rPr");
        }
        text_element("w:t", shown);
        if (pick(5) == 0) character(shown);
        end("w:r");
        break;
      case 5:
        start("w:moveFrom", " w:id=\"7\" w:author=\"A\"");
        start("w:r");
        text_element("w:t", kDeleted);
        if (pick(3) == 0) character(kDeleted);
        end("w:r");
        end("w:moveFrom");
        break;
      case 6:
        start("w:del", " w:id=\"1\" w:author=\"A\"");
        start("w:r");
        text_element("w:delText", kDeleted);
        end("w:r");
        end("w:del");
        break;
      case 7:
      case 8:
        start("w:r");
        text_element("w:instrText", kField);
        end("w:r");
        break;
      case 9:
        start("w:del", " w:id=\"2\" w:author=\"A\"");
        start("w:r");
        text_element("w:delInstrText", kDeletedField);
        end("w:r");
        end("w:del");
        break;
      case 10:
        start("w:r");
        character(shown);
        end("w:r");
        break;
      case 11:
      case 12:
        // Boxes do not nest: inside a box, the run is drawn again.
        if (in_box) return run(hidden, in_box);
        box(hidden);
        break;
      case 13:
        start("w:r");
        start("w:x");
        cdata();
        end("w:x");
        end("w:r");
        break;
      default:
        start("w:r");
        loose();
        end("w:r");
        break;
    }
  }

  // A text box as Word writes it: a shape the review reads, and the VML
  // fallback; or a choice the reader does not know, and its fallback.
  void box(bool hidden) {
    // A known choice is read and its fallback hidden; an unknown choice is hidden and its fallback
    // read. Inside a hidden part, both are hidden.
    const bool known = pick(4) != 0;
    start("w:r");
    start("mc:AlternateContent");
    start("mc:Choice", known ? " Requires=\"wps\"" : " Requires=\"cx1\"");
    const bool choice_hidden = hidden || !known;
    start("w:drawing");
    start("wps:txbx");
    start("w:txbxContent");
    // Lines at both edges of the box content keep its text apart from the text around it.
    line(choice_hidden ? kAlternate : kShown);
    for (std::size_t p = 1 + pick(2); p > 0; --p) paragraph(choice_hidden, true);
    line(choice_hidden ? kAlternate : kShown);
    end("w:txbxContent");
    end("wps:txbx");
    end("w:drawing");
    if (choice_hidden && !hidden) line(kAlternate);
    end("mc:Choice");
    start("mc:Fallback");
    const bool fallback_hidden = hidden || known;
    start("w:pict");
    start("v:textbox");
    start("w:txbxContent");
    line(fallback_hidden ? kAlternate : kShown);
    for (std::size_t p = 1 + pick(2); p > 0; --p) paragraph(fallback_hidden, true);
    line(fallback_hidden ? kAlternate : kShown);
    end("w:txbxContent");
    end("v:textbox");
    end("w:pict");
    if (fallback_hidden && !hidden) line(kAlternate);
    end("mc:Fallback");
    end("mc:AlternateContent");
    end("w:r");
  }

  Choices& c_;
  bool long_ = false;
};

// One byte of a text, and what it stands for: bytes [a, b) of a slot's
// text, or a character an element makes (markup), or nothing.
struct Pos {
  // -1 when the byte comes from no slot, that is, from a box edge or a paragraph's end.
  int slot = -1;
  // Bytes [a, b) of the slot's full text; three bytes for a decoded "%XX".
  std::size_t a = 0, b = 0;
  // encoded: the byte stands for an encoding in link text; markup: the byte is an element's
  // character, so replacing it removes the element.
  bool encoded = false, markup = false;
};
struct Text {
  // -1 for a loose or CDATA text, which stands alone.
  int stream = kShown;
  bool links = false;
  std::string text;
  std::vector<Pos> pos;
  // Positions (0 to the text's size) right after blanks a reader trimmed
  // off a piece: a word ends there.
  std::vector<std::size_t> gaps;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every text of the part as its readers see it, each broken where the
// readers break it.
std::vector<Text> texts_of(std::vector<Slot>& slots) {
  // Keeps one open text per stream; a text ends when its stream is broken, or at the end of the
  // part.
  std::vector<Text> done;
  Text open[kTexts];
  // Every stream starts out at a line's start, so a box edge adds no leading newline.
  bool line_start[kTexts] = {true, true, true, true, true};
  // Whether a "?" has opened a query in the field text; inside a query, "+" reads as a blank.
  bool query[kTexts] = {};
  for (int k = 0; k < kTexts; ++k) {
    open[k].stream = k;
    open[k].links = k == kField || k == kDeletedField;
  }
  // Keeps only non-empty texts, and resets the stream's query state.
  auto finish = [&](int k) {
    if (!open[k].text.empty()) done.push_back(std::move(open[k]));
    open[k] = Text{k, k == kField || k == kDeletedField, {}, {}, {}};
    query[k] = false;
  };
  // Text in one of the deleted or field streams ends the open texts of the other two of those
  // three streams; shown and alternate text is never broken this way.
  auto break_others = [&](int keep) {
    for (int k = kDeleted; k <= kDeletedField; ++k) {
      if (k != keep) finish(k);
    }
  };
  for (std::size_t i = 0; i < slots.size(); ++i) {
    Slot& s = slots[i];
    const int slot = static_cast<int>(i);
    switch (s.kind) {
      case SlotKind::Text: {
        std::size_t lo = 0, hi = s.atoms.size();
        // Trimming compares written forms, so only kOthers[0] counts as a blank.
        if (!s.preserve) {
          while (lo < hi && s.atoms[lo].xml == " ") ++lo;
          while (hi > lo && s.atoms[hi - 1].xml == " ") --hi;
        }
        s.full.clear();
        for (std::size_t k = lo; k < hi; ++k) s.full += s.atoms[k].text;
        const int k = s.stream;
        // A trimmed leading blank leaves a gap at the current end of the text, so a word ends
        // there even though no blank is left in the text.
        if (lo > 0) open[k].gaps.push_back(open[k].text.size());
        // An empty piece breaks no other stream, though its gap stays.
        if (s.full.empty()) break;
        break_others(k);
        line_start[k] = false;
        Text& t = open[k];
        const std::string& f = s.full;
        for (std::size_t j = 0; j < f.size(); ++j) {
          // In link text, a "%" followed by two hex digits reads as one byte: "%41" gives a single
          // byte whose Pos covers bytes j to j+3. A "%" without two digits after it stays as it
          // is.
          if (t.links && f[j] == '%' && j + 2 < f.size() && hex(f[j + 1]) >= 0 && hex(f[j + 2]) >= 0) {
            t.text += static_cast<char>(hex(f[j + 1]) * 16 + hex(f[j + 2]));
            t.pos.push_back(Pos{slot, j, j + 3, true, false});
            j += 2;
            continue;
          }
          const char c = f[j];
          if (t.links) {
            // A blank or a quote ends the query.
            if (c == '?') query[k] = true;
            if (c == '"' || is_blank(c)) query[k] = false;
            if (c == '+' && query[k]) {
              t.text += ' ';
              t.pos.push_back(Pos{slot, j, j + 1, true, false});
              continue;
            }
          }
          t.text += c;
          t.pos.push_back(Pos{slot, j, j + 1, false, false});
        }
        // Trimmed trailing blanks leave a gap after the text.
        if (hi < s.atoms.size()) t.gaps.push_back(t.text.size());
        break;
      }
      case SlotKind::Char:
        break_others(s.stream);
        open[s.stream].text += s.ch;
        // A paragraph's end has no tag, so it maps to no slot and expect skips it.
        open[s.stream].pos.push_back(Pos{s.tag.empty() ? -1 : slot, 0, 0, false, true});
        line_start[s.stream] = s.ch == '\n';
        break;
      case SlotKind::Line:
        // A box edge at a line's start adds nothing, so edges never double a newline.
        if (line_start[s.stream]) break;
        break_others(s.stream);
        open[s.stream].text += '\n';
        open[s.stream].pos.push_back(Pos{});
        line_start[s.stream] = true;
        break;
      case SlotKind::Loose:
      case SlotKind::CData: {
        s.full.clear();
        for (const Atom& a : s.atoms) s.full += a.text;
        // Loose and CDATA text is searched on its own and never breaks a stream.
        Text t{-1, false, s.full, {}, {}};
        for (std::size_t j = 0; j < s.full.size(); ++j) t.pos.push_back(Pos{slot, j, j + 1, false, false});
        if (!t.text.empty()) done.push_back(std::move(t));
        break;
      }
    }
  }
  for (int k = 0; k < kTexts; ++k) finish(k);
  return done;
}

// Keeps only bytes from 0x20 up, plus tab, line feed and carriage return.
std::string plain(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 || c == '\t' || c == '\n' || c == '\r') out.push_back(c);
  }
  return out;
}

// Writes every byte other than letters, digits and "-._~" as "%" and two upper-case hex digits: "
// " becomes "%20", and each byte of a multi-byte character is encoded on its own.
std::string percent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::vector<DocxReplacement> make_rows(Choices& c, const std::vector<Text>& texts) {
  std::vector<DocxReplacement> rows;
  for (std::size_t n = 1 + c.pick(6); n > 0; --n) {
    std::string original;
    const std::size_t how = c.pick(8);
    // Five in eight rows cut a stretch from a text, starting on a character boundary and running
    // up to ten bytes on. The rest repeat an earlier row or string letters together; stringing
    // letters is also the fallback when there is nothing to repeat.
    if (how < 5 && !texts.empty()) {
      const std::string& t = texts[c.pick(texts.size())].text;
      std::size_t from = floor_char_boundary(t, c.pick(t.size()));
      std::size_t to = ceil_char_boundary(t, from + 1 + c.pick(10));
      // Two in eight of all rows widen the cut out to the edges of the words it cuts, so that it
      // can match as a whole word.
      if (how < 2) {
        // Out to the edges of the words it cuts.
        while (from > 0) {
          const std::size_t b = floor_char_boundary(t, from - 1);
          if (!is_spaced_word_char(decode_utf8(t, b).code_point)) break;
          from = b;
        }
        while (to < t.size() && is_spaced_word_char(decode_utf8(t, to).code_point)) to += decode_utf8(t, to).length;
      }
      original = t.substr(from, to - from);
      // One in six of these rows is rewritten as NFD or NFC, which the search must still find.
      if (c.pick(6) == 0) original = c.pick(2) ? nfd(original) : nfc(original);
    } else if (how == 5 && !rows.empty()) {
      original = rows[c.pick(rows.size())].original;
    } else {
      for (std::size_t k = 1 + c.pick(3); k > 0; --k) original += kLetters[c.pick(std::size(kLetters))].text;
    }
    rows.push_back(DocxReplacement{original, kNewTexts[c.pick(std::size(kNewTexts))]});
  }
  // Two times in three, rows are sorted longest first; the sort is stable, so rows of equal length
  // keep their order.
  if (c.pick(3) != 0) {
    std::stable_sort(rows.begin(), rows.end(), [](const DocxReplacement& a, const DocxReplacement& b) {
      return a.original.size() > b.original.size();
    });
  }
  return rows;
}

// Whether [at, end) of `text` stands as a whole word, a trimmed blank
// counting as a blank.
bool whole(const std::string& text, const std::vector<std::size_t>& gaps, std::size_t at, std::size_t end) {
  // A gap at either edge counts as a blank before or after the stretch, since the reader trimmed
  // that blank away.
  auto gap = [&](std::size_t p) { return std::find(gaps.begin(), gaps.end(), p) != gaps.end(); };
  const char32_t first = decode_utf8(text, at).code_point;
  const char32_t last = decode_utf8(text, floor_char_boundary(text, end - 1)).code_point;
  // The start and the end of the text count as code point 0 for word_edges_allow.
  char32_t before = at == 0 ? 0 : decode_utf8(text, floor_char_boundary(text, at - 1)).code_point;
  char32_t after = end < text.size() ? decode_utf8(text, end).code_point : 0;
  if (gap(at)) before = ' ';
  if (gap(end)) after = ' ';
  return word_edges_allow(before, first, last, after);
}

// What the model expects: the stretches of every text replaced, each
// slot's text afterwards as its tokens.
void expect(SearchCase& out, std::vector<Slot>& slots, const std::vector<Item>& items, const std::vector<Text>& texts) {
  // Finds occurrences in each text, merges them into stretches, then marks deletions and
  // insertions on the slots and emits the tokens.
  const auto& rows = out.rows;
  out.counts.assign(rows.size(), 0);
  // deleted marks the bytes of each slot's full text that are taken out; inserted holds
  // replacement texts by byte offset; removed marks Char slots whose element goes.
  std::vector<std::vector<bool>> deleted(slots.size());
  std::vector<std::vector<std::pair<std::size_t, std::string>>> inserted(slots.size());
  std::vector<bool> removed(slots.size(), false);
  // full must already be filled by texts_of at this point.
  for (std::size_t i = 0; i < slots.size(); ++i) deleted[i].assign(slots[i].full.size(), false);

  for (const Text& t : texts) {
    struct Occurrence {
      std::size_t s, e, rank;
    };
    std::vector<Occurrence> found;
    std::unordered_set<std::string> keys;
    // A decoded link may hold bytes that are no character: they are no
    // letter either.
    const std::string edges = replace_invalid_utf8(t.text, '?');
    // rank is the row's index; where occurrences overlap, the lower rank wins.
    for (std::size_t rank = 0; rank < rows.size(); ++rank) {
      const std::string& o = rows[rank].original;
      // Empty originals, originals holding a NUL and invalid UTF-8 originals are never searched
      // for; their count stays 0.
      if (o.empty() || o.find('\0') != std::string::npos || !is_valid_utf8(o)) continue;
      // Rows that are equal after NFC make a single search: the first such row keeps it, and the
      // later ones count 0.
      if (!keys.insert(nfc(o)).second) continue;
      // Each original is searched as given and in its NFC and NFD forms, each distinct form once.
      std::vector<std::string> forms = {o};
      for (std::string f : {nfc(o), nfd(o)}) {
        if (std::find(forms.begin(), forms.end(), f) == forms.end()) forms.push_back(f);
      }
      for (const std::string& f : forms) {
        // Searching again from at + 1 finds overlapping occurrences too.
        for (std::size_t at = t.text.find(f); at != std::string::npos; at = t.text.find(f, at + 1)) {
          // Whole-word edges are judged on `edges`, while the match itself is found in the text.
          if (whole(edges, t.gaps, at, at + f.size())) found.push_back(Occurrence{at, at + f.size(), rank});
        }
      }
    }
    std::sort(found.begin(), found.end(), [](const Occurrence& a, const Occurrence& b) { return a.s < b.s; });
    std::vector<Occurrence> stretches;
    for (const Occurrence& o : found) {
      // Overlapping occurrences merge into one stretch that keeps the lowest rank; occurrences
      // that only touch stay apart. For "ab" (rank 1) at [0, 2) and "bc" (rank 0) at [1, 3), one
      // stretch [0, 3) is replaced by row 0's text and counted once, for row 0.
      if (!stretches.empty() && o.s < stretches.back().e) {
        stretches.back().e = std::max(stretches.back().e, o.e);
        stretches.back().rank = std::min(stretches.back().rank, o.rank);
      } else {
        stretches.push_back(o);
      }
    }
    for (const Occurrence& st : stretches) {
      bool encoded = false, placed = false;
      // If any byte of the stretch came from an encoding, the replacement is percent-encoded in
      // link text.
      for (std::size_t p = st.s; p < st.e; ++p) encoded = encoded || t.pos[p].encoded;
      std::string with = plain(rows[st.rank].replacement);
      if (t.links && encoded) with = percent(with);
      for (std::size_t p = st.s; p < st.e; ++p) {
        const Pos& at = t.pos[p];
        // Box edges and paragraph ends have no slot, so they are simply dropped.
        if (at.slot < 0) continue;
        const auto slot = static_cast<std::size_t>(at.slot);
        // An element's character inside the stretch takes its element out.
        if (at.markup) {
          removed[slot] = true;
          continue;
        }
        // The replacement goes in once, at the first slot byte, and only then is the row counted,
        // so a stretch over markup alone counts nothing.
        if (!placed) {
          inserted[slot].emplace_back(at.a, with);
          placed = true;
          ++out.counts[st.rank];
        }
        // Every other byte of the stretch, in whatever slot, is deleted.
        for (std::size_t b = at.a; b < at.b; ++b) deleted[slot][b] = true;
      }
    }
  }

  // Walks the items in document order, so tags and slot texts come out in the order tokens_of will
  // read them.
  for (const Item& item : items) {
    if (!item.slot) {
      out.expected.push_back(item.token);
      continue;
    }
    const Slot& s = slots[item.index];
    if (s.kind == SlotKind::Char) {
      if (!s.tag.empty() && !removed[item.index]) out.expected.push_back("<" + s.tag + "/");
      continue;
    }
    if (s.kind == SlotKind::Line) continue;
    std::string reads;
    auto next = inserted[item.index].begin();
    // Runs up to and including full.size(), so a replacement at the very end is still written;
    // insertions at a byte come before that byte.
    for (std::size_t b = 0; b <= s.full.size(); ++b) {
      for (; next != inserted[item.index].end() && next->first == b; ++next) reads += next->second;
      if (b < s.full.size() && !deleted[item.index][b]) reads += s.full[b];
    }
    // A CDATA section always yields a token, even when empty, while empty text yields none, as in
    // tokens_of.
    if (s.kind == SlotKind::CData) {
      out.expected.push_back("c:" + reads);
    } else if (!reads.empty()) {
      out.expected.push_back((s.kind == SlotKind::Text ? "t:" : "l:") + reads);
    }
  }
}

// The four stream elements whose text is trimmed unless it is preserved.
bool is_stream_element(std::string_view local) {
  return local == "t" || local == "delText" || local == "instrText" || local == "delInstrText";
}

// The redacted part read on its own, as the same tokens, or the reason it
// cannot be read.
Result<std::vector<std::string>> tokens_of(std::string_view xml) {
  std::vector<std::string> out;
  // One entry per open stream element; text is trimmed when the innermost of these does not
  // preserve.
  std::vector<bool> preserve;  // open stream elements
  bool after_cdata = false;
  XmlTokenizer tokenizer(xml, XmlOptions{.trim_text = false});
  for (;;) {
    auto e = tokenizer.next();
    if (!e) return fail(e.error());
    const bool cdata = e->kind == XmlEventKind::CData;
    switch (e->kind) {
      case XmlEventKind::StartTag:
        out.push_back("<" + std::string(e->name));
        if (is_stream_element(xml_local_name(e->name))) {
          preserve.push_back(xml_attribute(e->attributes, "xml:space") == "preserve");
        }
        break;
      case XmlEventKind::EmptyTag:
        out.push_back("<" + std::string(e->name) + "/");
        break;
      case XmlEventKind::EndTag:
        out.push_back("</" + std::string(e->name));
        if (is_stream_element(xml_local_name(e->name)) && !preserve.empty()) preserve.pop_back();
        break;
      case XmlEventKind::Comment:
        out.push_back("<!--");
        break;
      case XmlEventKind::Text: {
        std::string_view raw = e->text;
        if (!preserve.empty() && !preserve.back()) {
          while (!raw.empty() && is_blank(raw.front())) raw.remove_prefix(1);
          while (!raw.empty() && is_blank(raw.back())) raw.remove_suffix(1);
        }
        auto text = xml_unescape(raw);
        if (!text) return fail(text.error());
        // Text outside any stream element is loose.
        if (!text->empty()) out.push_back((preserve.empty() ? "l:" : "t:") + *text);
        break;
      }
      case XmlEventKind::CData:
        // A section split where a new text holds "]]>" reads as one.
        if (after_cdata) {
          // after_cdata is true only right after a CDATA event, so a comment between two sections
          // keeps them apart.
          out.back() += e->text;
        } else {
          out.push_back("c:" + std::string(e->text));
        }
        break;
      case XmlEventKind::End:
        // Reaching the end with elements still open is reported as a failure.
        if (tokenizer.depth() != 0) return fail("elements left open");
        return out;
      default:
        break;
    }
    after_cdata = cdata;
  }
}

// Prints tabs and newlines escaped, and other control bytes as "\x" followed by their value in
// decimal.
std::string show(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += "\\x" + std::to_string(static_cast<int>(c));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

SearchCase generate_search_case(Choices& choices) {
  Builder b(choices);
  b.document();
  SearchCase out;
  out.xml = b.xml;
  // texts_of fills each slot's full text, which expect needs. Choices are drawn in this order, so
  // the same input repeats the case.
  const std::vector<Text> texts = texts_of(b.slots);
  out.rows = make_rows(choices, texts);
  expect(out, b.slots, b.items, texts);
  return out;
}

// Returns an empty string when the output reads as the model expects and the counts agree.
// Otherwise it returns the reason, followed by the part (up to 20000 bytes) and the rows.
std::string check_search_case(const SearchCase& c) {
  std::string what = "\n" + (c.xml.size() > 20000 ? c.xml.substr(0, 20000) + "..." : c.xml);
  for (const DocxReplacement& r : c.rows) what += "\n[" + show(r.original) + "] -> [" + show(r.replacement) + "]";
  std::vector<std::size_t> counts;
  auto out = redact_document_xml(c.xml, c.rows, &counts);
  if (!out) return "the redactor failed: " + out.error() + what;
  auto tokens = tokens_of(*out);
  if (!tokens) return "the output does not parse: " + tokens.error() + "\n" + *out + what;
  if (*tokens != c.expected) {
    // i is the first token that differs; the report shows three tokens on each side of it.
    std::size_t i = 0;
    while (i < tokens->size() && i < c.expected.size() && (*tokens)[i] == c.expected[i]) ++i;
    std::string diff = "the output reads otherwise at token " + std::to_string(i) + ":";
    for (std::size_t k = i > 3 ? i - 3 : 0; k < i + 3; ++k) {
      diff += "\n  model [" + (k < c.expected.size() ? show(c.expected[k]) : "-") + "]  output [" +
              (k < tokens->size() ? show((*tokens)[k]) : "-") + "]";
    }
    return diff + "\n" + (out->size() > 20000 ? out->substr(0, 20000) : *out) + what;
  }
  // Counts are compared only once the tokens agree.
  if (counts != c.counts) {
    std::string diff = "the counts differ:";
    for (std::size_t k = 0; k < std::max(counts.size(), c.counts.size()); ++k) {
      diff += " " + std::to_string(k < c.counts.size() ? c.counts[k] : 0) + "/" +
              std::to_string(k < counts.size() ? counts[k] : 0);
    }
    return diff + what;
  }
  return {};
}

}  // namespace tarnel::test
