// The redactor against the row-by-row passes it replaced, on generated
// parts and row sets dense with overlaps: rows inside rows, rows overlapping
// each other, equal lengths, equal texts, escaped characters, references,
// CDATA and multi-byte text. Where no original is split over pieces of
// text, none is written in a form the passes did not search, and no two
// occurrences overlap but one inside another of higher rank, the two give
// the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "document/docx_redactor.hpp"
#include "platform/unicode/word_edges.hpp"
#include "platform/xml/xml_tokenizer.hpp"
#include "row_passes.hpp"

namespace tarnel {
namespace {

// A character as the part may write it, and as it reads. Most are letters
// of a script written without blanks, which stand as words wherever they
// are: the row-by-row passes know no word edges.
struct Atom {
  const char* written;
  const char* reads;
};
constexpr Atom kAtoms[] = {
    {"\u4e2d", "\u4e2d"}, {"\u6587", "\u6587"}, {"\u5b57", "\u5b57"}, {"\u4e2d", "\u4e2d"}, {"\u6587", "\u6587"},
    {" ", " "},
    {"&amp;", "&"},   {"&lt;", "<"},    {"&gt;", ">"},      {">", ">"},   {"]", "]"},  {"&quot;", "\""},
    {"\"", "\""},     {"'", "'"},       {"\u00e9", "\u00e9"}, {"&#233;", "\u00e9"}, {"amp", "amp"},
    {";", ";"},       {"1", "1"},       {"&#x31;", "1"},
};
// What CDATA content may hold (as it reads).
constexpr const char* kCdataAtoms[] = {"\u4e2d", "\u6587", "\u5b57", "\u4e2d", "\u6587", " ", "&", "<", ">", "]",
                                       "\"", "\u00e9", "1", ";"};
// New texts: neutral ones, and ones holding the originals' characters, so
// that a row's text can occur inside another row's replacement.
constexpr const char* kNewTexts[] = {"[N]", "#", "X", "\u2588\u2588", "\u4e2d\u6587", "\u4e2d", "&", "<b>", "]]>", "]",
                                     ">", "\u6587\"\u5b57", "\u6587\u5b57\u4e2d", "\u00e9", "\x01"};

// One piece of character data: its characters as written and as read.
struct Piece {
  bool cdata = false;
  bool paragraph_end = false;
  std::vector<std::pair<std::string, std::string>> atoms;
};

struct Generated {
  std::string xml;
  std::vector<std::string> texts;  // the readings of the pieces, for rows
  std::vector<Piece> pieces;       // in order; a null piece ends a paragraph
  std::vector<DocxReplacement> rows;
};

// Plain characters one byte at a time, so that a text may start anywhere in
// them; a reference as one.
void add(Piece& piece, std::string_view written, std::string_view reads) {
  if (written == reads) {
    for (char c : written) piece.atoms.emplace_back(std::string(1, c), std::string(1, c));
  } else {
    piece.atoms.emplace_back(std::string(written), std::string(reads));
  }
}

Generated generate(std::mt19937& rng) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  Generated g;
  g.xml = "<w:document xmlns:w=\"urn:w\"><w:body>";
  const std::size_t paragraphs = 1 + pick(4);
  for (std::size_t p = 0; p < paragraphs; ++p) {
    g.xml += pick(2) ? "<w:p w:rsidR=\"ab1\">" : "<w:p>";
    const std::size_t runs = 1 + pick(3);
    for (std::size_t r = 0; r < runs; ++r) {
      g.xml += "<w:r><w:t xml:space=\"preserve\">";
      const std::size_t pieces = 1 + pick(2);
      for (std::size_t k = 0; k < pieces; ++k) {
        std::string reads;
        Piece piece;
        if (pick(5) == 0) {
          std::string content;
          for (std::size_t n = pick(12); n > 0; --n) {
            std::string next = kCdataAtoms[pick(std::size(kCdataAtoms))];
            if (next == ">" && content.size() >= 2 && content.ends_with("]]")) continue;
            content += next;
          }
          g.xml += "<![CDATA[" + content + "]]>";
          reads = content;
          piece.cdata = true;
          add(piece, content, content);
        } else if (pick(30) == 0) {
          // One character again and again, for rows nested in each other.
          const Atom& a = kAtoms[pick(std::size(kAtoms))];
          for (std::size_t n = 100 + pick(3000); n > 0; --n) {
            g.xml += a.written;
            reads += a.reads;
            add(piece, a.written, a.reads);
          }
        } else {
          // Now and then a long piece, where matches keep coming.
          for (std::size_t n = pick(60) == 0 ? 2000 + pick(4000) : 1 + pick(16); n > 0; --n) {
            const Atom& a = kAtoms[pick(std::size(kAtoms))];
            g.xml += a.written;
            reads += a.reads;
            add(piece, a.written, a.reads);
          }
        }
        g.pieces.push_back(std::move(piece));
        if (k + 1 < pieces) g.xml += "<!--c-->";
        g.texts.push_back(reads);
      }
      g.xml += "</w:t></w:r>";
    }
    g.xml += "</w:p>";
    g.pieces.push_back(Piece{.cdata = false, .paragraph_end = true, .atoms = {}});
  }
  g.xml += "</w:body></w:document>";

  const std::size_t rows = 1 + pick(8);
  for (std::size_t k = 0; k < rows; ++k) {
    std::string original;
    if (pick(3) != 0 && !g.texts.empty()) {
      // A piece of the text, on whole characters.
      const std::string& t = g.texts[pick(g.texts.size())];
      if (t.empty()) continue;
      std::size_t from = pick(t.size());
      std::size_t size = 1 + pick(std::min<std::size_t>(6, t.size() - from));
      while (from > 0 && (static_cast<unsigned char>(t[from]) & 0xC0) == 0x80) --from;
      std::size_t to = std::min(t.size(), from + size);
      while (to < t.size() && (static_cast<unsigned char>(t[to]) & 0xC0) == 0x80) ++to;
      original = t.substr(from, to - from);
    } else if (pick(4) == 0 && !g.texts.empty()) {
      // A run of one character of the text, in a length of its own.
      const std::string& t = g.texts[pick(g.texts.size())];
      if (t.empty()) continue;
      std::size_t at = pick(t.size());
      while (at > 0 && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) --at;
      std::size_t to = at + 1;
      while (to < t.size() && (static_cast<unsigned char>(t[to]) & 0xC0) == 0x80) ++to;
      for (std::size_t n = 1 + pick(5); n > 0; --n) original += t.substr(at, to - at);
    } else if (pick(4) == 0 && !g.rows.empty()) {
      original = g.rows[pick(g.rows.size())].original;  // the same text twice
    } else {
      for (std::size_t n = 1 + pick(3); n > 0; --n) original += kAtoms[pick(std::size(kAtoms))].reads;
    }
    g.rows.push_back(DocxReplacement{original, kNewTexts[pick(std::size(kNewTexts))]});
  }
  // Longest first as the export orders them, or any order.
  if (pick(3) != 0) {
    std::stable_sort(g.rows.begin(), g.rows.end(),
                     [](const DocxReplacement& a, const DocxReplacement& b) { return a.original.size() > b.original.size(); });
  }
  return g;
}

std::string escaped(std::string_view text) {
  std::string out;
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

bool valid_original(const std::string& o) {
  if (o.empty() || o.find('\0') != std::string::npos) return false;
  // Whole characters only (the generator's texts are UTF-8).
  return (static_cast<unsigned char>(o[0]) & 0xC0) != 0x80 &&
         (static_cast<unsigned char>(o.back()) < 0x80 || (static_cast<unsigned char>(o.back()) & 0xC0) == 0x80);
}

// Whether the row-by-row passes and the redactor must agree on `g`: every
// occurrence of an original lies in one piece, written there in one of the
// two forms the passes searched (escaped, raw), and occurrences overlap only
// one inside another of higher rank.
bool comparable(const Generated& g) {
  // The texts as searched: the shown text, and each CDATA piece alone.
  struct Text {
    std::string reads;
    std::vector<int> piece;           // by byte; -1 for a paragraph's end
    std::vector<std::size_t> atom_at;  // by byte: the atom it starts, or npos
  };
  std::vector<Text> texts(1);
  for (std::size_t i = 0; i < g.pieces.size(); ++i) {
    const Piece& p = g.pieces[i];
    Text& t = p.cdata ? texts.emplace_back() : texts[0];
    if (p.paragraph_end) {
      t.reads += "\n";
      t.piece.push_back(-1);
      t.atom_at.push_back(std::string::npos);
      continue;
    }
    for (std::size_t k = 0; k < p.atoms.size(); ++k) {
      for (std::size_t b = 0; b < p.atoms[k].second.size(); ++b) {
        t.reads += p.atoms[k].second[b];
        t.piece.push_back(static_cast<int>(i));
        t.atom_at.push_back(b == 0 ? k : std::string::npos);
      }
    }
  }
  std::vector<std::string> seen;
  for (const Text& t : texts) {
    struct Occurrence {
      std::size_t start, end, rank;
    };
    std::vector<Occurrence> found;
    seen.clear();
    for (std::size_t rank = 0; rank < g.rows.size(); ++rank) {
      const std::string& o = g.rows[rank].original;
      if (!valid_original(o) || std::find(seen.begin(), seen.end(), o) != seen.end()) continue;
      seen.push_back(o);
      for (std::size_t at = t.reads.find(o); at != std::string::npos; at = t.reads.find(o, at + 1)) {
        const std::size_t end = at + o.size();
        const int piece = t.piece[at];
        for (std::size_t q = at; q < end; ++q) {
          if (t.piece[q] != piece || piece < 0) return false;
        }
        if (t.atom_at[at] == std::string::npos || (end < t.reads.size() && t.piece[end] == piece &&
                                                   t.atom_at[end] == std::string::npos)) {
          return false;
        }
        std::string written;
        const Piece& p = g.pieces[static_cast<std::size_t>(piece)];
        std::size_t bytes = 0;
        for (std::size_t k = t.atom_at[at]; bytes < o.size(); ++k) {
          written += p.atoms[k].first;
          bytes += p.atoms[k].second.size();
        }
        if (!p.cdata && written != o && written != escaped(o)) return false;
        // The passes know no word edges.
        if (!at_word_edges(t.reads, at, end)) return false;
        found.push_back(Occurrence{at, end, rank});
      }
    }
    // Nested or apart, and an outer one always of higher rank.
    std::sort(found.begin(), found.end(), [](const Occurrence& a, const Occurrence& b) {
      return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    std::vector<Occurrence> open;
    for (const Occurrence& o : found) {
      while (!open.empty() && open.back().end <= o.start) open.pop_back();
      if (!open.empty() && (o.end > open.back().end || open.back().rank > o.rank)) return false;
      open.push_back(o);
    }
  }
  return true;
}

bool tokenizes(std::string_view xml) {
  XmlTokenizer tokenizer(xml);
  for (;;) {
    auto e = tokenizer.next();
    if (!e) return false;
    if (e->kind == XmlEventKind::End) return tokenizer.depth() == 0;
  }
}

TEST(DocxOnePass, SameOutputAsTheRowByRowPassesWhereTheyMustAgree) {
  std::mt19937 rng(20261215);
  std::size_t compared = 0, nested = 0;
  for (int i = 0; i < 20000; ++i) {
    Generated g = generate(rng);
    std::vector<std::size_t> counts, row_counts;
    auto one_pass = redact_document_xml(g.xml, g.rows, &counts);
    ASSERT_TRUE(one_pass) << one_pass.error() << "\n" << g.xml;
    std::string what = "case " + std::to_string(i) + "\n" + g.xml;
    for (const DocxReplacement& r : g.rows) what += "\n[" + r.original + "] -> [" + r.replacement + "]";
    EXPECT_TRUE(tokenizes(*one_pass)) << what;
    if (!comparable(g)) continue;
    ++compared;
    auto rows = test::row_passes_redact(g.xml, g.rows, &row_counts, true, nullptr);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*one_pass, *rows) << what;
    EXPECT_EQ(counts, row_counts) << what;
    std::size_t matched_rows = 0;
    for (std::size_t c : row_counts) matched_rows += c > 0;
    nested += matched_rows >= 2;
    if (HasFailure()) return;
  }
  // The generator must keep reaching the cases this is about.
  EXPECT_GT(compared, 3000u);
  EXPECT_GT(nested, 500u);
}

// Where the two forms part: text that a replacement put in is never searched
// again, whatever the order of the rows.
TEST(DocxOnePass, ReplacementsAreNotSearchedAgain) {
  struct Case {
    std::string text;
    std::vector<DocxReplacement> rows;
    std::string expected;
  } cases[] = {
      {"John Smith", {{"John Smith", "J. Doe"}, {"Doe", "[N]"}}, "J. Doe"},
      {"a b", {{"a", "[NAME]"}, {"NAME", "x"}}, "[NAME] b"},
      {"\u4e2d\u6587", {{"\u4e2d", "x"}, {"x\u6587", "y"}}, "x\u6587"},
      // A replacement emptied of controls joins nothing.
      {"\u7532\u4e59\u4e19", {{"\u4e59", "\x01"}, {"\u7532\u4e19", "y"}}, "\u7532\u4e19"},
  };
  for (const Case& c : cases) {
    auto out = redact_document_xml("<w:t>" + c.text + "</w:t>", c.rows);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "<w:t>" + c.expected + "</w:t>") << c.text;
  }
}

}  // namespace
}  // namespace tarnel
