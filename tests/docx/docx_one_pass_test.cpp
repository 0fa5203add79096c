// The one-pass redactor against the row-by-row passes it replaced, on
// generated parts and row sets dense with overlaps: rows inside rows, rows
// overlapping each other, equal lengths, equal texts, escaped characters,
// references, CDATA and multi-byte text.
#include <gtest/gtest.h>

#include <random>

#include "document/docx_redactor.hpp"
#include "row_passes.hpp"

namespace tarnel {
namespace {

// A character as the part may write it, and as it reads.
struct Atom {
  const char* written;
  const char* reads;
};
constexpr Atom kAtoms[] = {
    {"a", "a"},       {"b", "b"},       {"c", "c"},         {"a", "a"},   {"b", "b"},  {" ", " "},
    {"&amp;", "&"},   {"&lt;", "<"},    {"&gt;", ">"},      {">", ">"},   {"]", "]"},  {"&quot;", "\""},
    {"\"", "\""},     {"'", "'"},       {"\u00e9", "\u00e9"}, {"&#233;", "\u00e9"}, {"amp", "amp"},
    {";", ";"},       {"1", "1"},       {"&#x31;", "1"},
};
// What CDATA content may hold (as it reads).
constexpr const char* kCdataAtoms[] = {"a", "b", "c", "a", "b", " ", "&", "<", ">", "]", "\"", "\u00e9", "1", ";"};
// New texts: neutral ones, and ones holding the originals' characters, so
// that a row's text can occur inside another row's replacement.
constexpr const char* kNewTexts[] = {"[N]", "#", "X", "\u2588\u2588", "ab", "a", "&", "<b>", "]]>", "]", ">",
                                     "b\"c", "bca", "\u00e9", "\x01"};

struct Generated {
  std::string xml;
  std::vector<std::string> texts;  // the readings of the pieces, for rows
  std::vector<DocxReplacement> rows;
};

Generated generate(std::mt19937& rng) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  Generated g;
  g.xml = "<w:document xmlns:w=\"urn:w\"><w:body>";
  const std::size_t paragraphs = 1 + pick(4);
  for (std::size_t p = 0; p < paragraphs; ++p) {
    g.xml += pick(2) ? "<w:p w:rsidR=\"ab1\">" : "<w:p>";
    const std::size_t runs = 1 + pick(3);
    for (std::size_t r = 0; r < runs; ++r) {
      g.xml += "<w:r><w:t>";
      const std::size_t pieces = 1 + pick(2);
      for (std::size_t k = 0; k < pieces; ++k) {
        std::string reads;
        if (pick(5) == 0) {
          std::string content;
          for (std::size_t n = pick(12); n > 0; --n) {
            std::string next = kCdataAtoms[pick(std::size(kCdataAtoms))];
            if (next == ">" && content.size() >= 2 && content.ends_with("]]")) continue;
            content += next;
          }
          g.xml += "<![CDATA[" + content + "]]>";
          reads = content;
        } else if (pick(30) == 0) {
          // One character again and again, for rows nested in each other.
          const Atom& a = kAtoms[pick(std::size(kAtoms))];
          for (std::size_t n = 100 + pick(3000); n > 0; --n) {
            g.xml += a.written;
            reads += a.reads;
          }
        } else {
          // Now and then a long piece, where matches keep coming.
          for (std::size_t n = pick(60) == 0 ? 2000 + pick(4000) : 1 + pick(16); n > 0; --n) {
            const Atom& a = kAtoms[pick(std::size(kAtoms))];
            g.xml += a.written;
            reads += a.reads;
          }
        }
        if (k + 1 < pieces) g.xml += "<!--c-->";
        g.texts.push_back(reads);
      }
      g.xml += "</w:t></w:r>";
    }
    g.xml += "</w:p>";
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

TEST(DocxOnePass, SameOutputAsTheRowByRowPasses) {
  std::mt19937 rng(20261215);
  std::size_t touched_cases = 0, overlapping_cases = 0;
  for (int i = 0; i < 20000; ++i) {
    Generated g = generate(rng);
    std::vector<std::size_t> counts, row_counts, opaque_counts;
    auto one_pass = redact_document_xml(g.xml, g.rows, &counts);
    ASSERT_TRUE(one_pass) << one_pass.error() << "\n" << g.xml;
    bool touched = false;
    auto rows = test::row_passes_redact(g.xml, g.rows, &row_counts, false, &touched);
    ASSERT_TRUE(rows) << rows.error();
    // Where no match of the passes touched text an earlier pass put in, the
    // two agree exactly.
    std::string what = "case " + std::to_string(i) + "\n" + g.xml;
    for (const DocxReplacement& r : g.rows) what += "\n[" + r.original + "] -> [" + r.replacement + "]";
    if (!touched) {
      EXPECT_EQ(*one_pass, *rows) << what;
      EXPECT_EQ(counts, row_counts) << what;
    } else {
      ++touched_cases;
    }
    // Everywhere, the one pass equals the passes that leave inserted text
    // alone.
    auto opaque = test::row_passes_redact(g.xml, g.rows, &opaque_counts, true, nullptr);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(*one_pass, *opaque) << what;
    EXPECT_EQ(counts, opaque_counts) << what;
    std::size_t matched_rows = 0;
    for (std::size_t c : counts) matched_rows += c > 0;
    overlapping_cases += matched_rows >= 2 && g.rows.size() >= 3;
    if (HasFailure()) return;
  }
  // The generator must keep reaching the cases this is about.
  EXPECT_GT(touched_cases, 1000u);
  EXPECT_GT(overlapping_cases, 4000u);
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
      {"ab", {{"a", "x"}, {"xb", "y"}}, "xb"},
      {"abc", {{"b", "\x01"}, {"ac", "y"}}, "ac"},  // a replacement emptied of controls joins nothing
  };
  for (const Case& c : cases) {
    auto out = redact_document_xml("<w:t>" + c.text + "</w:t>", c.rows);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "<w:t>" + c.expected + "</w:t>") << c.text;
  }
}

}  // namespace
}  // namespace tarnel
