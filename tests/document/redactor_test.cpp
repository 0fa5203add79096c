/*
 * Checks the redaction overlay, which hides areas of a PDF by drawing boxes over them without
 * removing the page's own content. overlay_operations turns RedactionRects into content-stream
 * text: either white boxes grouped under grey labels, or white boxes covered by black ones.
 * overlay_pages adds that text to each touched page of a loaded qpdf document around the original
 * content. In label mode only, it also adds a Helvetica label font to the page's resources.
 * redact_pdf_overlay runs the whole path, from input bytes to a saved file.
 */
#include "document/redactor.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "document/overlay_pages.hpp"
#include "test_support.hpp"

namespace tarnel {
namespace {

using testing::ContentsForm;
using testing::FixturePage;
using testing::make_pdf;
using testing::quoted;
using testing::ResourcesForm;
using testing::run_tool;
using testing::ScratchDir;

// Takes category before replacement, the reverse of their order in the RedactionRect aggregate.
// The default category gives the "NAME" label.
RedactionRect rect(std::uint32_t page, double x, double y, double w, double h,
                   std::optional<std::string> category = "PersonName",
                   std::optional<std::string> replacement = std::nullopt) {
  return RedactionRect{page, x, y, w, h, std::move(replacement), std::move(category)};
}

// overlay_operations takes pointers, so rects must stay alive for the whole call.
std::string ops(const std::vector<RedactionRect>& rects, bool text_replace) {
  std::vector<const RedactionRect*> ptrs;
  for (const auto& r : rects) ptrs.push_back(&r);
  return overlay_operations(ptrs, text_replace);
}

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  // Searching on from p + 1 also counts overlapping occurrences.
  for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// The operand before " Tf" in the operations.
std::string label_size(const std::string& ops) {
  // Finds only the first " Tf", so with several labels this reads the first label's size.
  auto end = ops.find(" Tf");
  auto start = ops.rfind(' ', end - 1);
  return ops.substr(start + 1, end - start - 1);
}

// Names match exactly and case-sensitively, so "Iban", "email" and a trailing space all fall back
// to "REDACTED".
TEST(CategoryLabel, ExactVariantNamesOnly) {
  struct Case {
    const char* category;
    const char* label;
  } cases[] = {
      {"PersonName", "NAME"}, {"TaxId", "TAX ID"}, {"IpAddress", "IP"},       {"IBAN", "IBAN"},
      {"CompanyName", "COMPANY"}, {"MedicalRecordNumber", "MRN"},             {"DateOfBirth", "DOB"},
      {"email", "REDACTED"},  {"", "REDACTED"},    {"PersonName ", "REDACTED"}, {"Iban", "REDACTED"},
  };
  for (const Case& c : cases) EXPECT_EQ(category_label(c.category), c.label) << c.category;
}

TEST(OverlayOperations, WorkedExamples) {
  const std::vector<RedactionRect> one = {rect(0, 100, 700, 50, 12)};
  // For x 100, y 700, w 50, h 12, label mode grows the box by 1 on each side (99 699 52 14) and
  // fills it white. It then draws "[NAME]" at size 10 in 0.4 grey, placed at x 100 and 2 above the
  // box's y.
  EXPECT_EQ(ops(one, true),
            "q\n1 1 1 rg\n99 699 52 14 re\nf\nBT\n/F_TN_Redact 10 Tf\n0.4 0.4 0.4 rg\n"
            "1 0 0 1 100 702 Tm\n([NAME]) Tj\nET\nQ");
  // Black mode uses a margin of 2 (98 698 54 16), filling the box white and then black.
  EXPECT_EQ(ops(one, false),
            "q\n1 1 1 rg\n98 698 54 16 re\nf\n0 0 0 rg\n98 698 54 16 re\nf\nQ");
  // The margin is added after rounding to 32 bits: 72.1 - 2 reads 70.1.
  EXPECT_EQ(ops({rect(0, 72.1, 10, 1, 1)}, false).substr(0, 25), "q\n1 1 1 rg\n70.1 8 5 5 re\n");
}

// Coordinates that are not finite or beyond 32 bits still give a content
// stream that a reader takes in as the intended operations.
TEST(OverlayOperations, ExtremeCoordinatesStayValidSyntax) {
  // NaN, infinities, and values far beyond the float range appear in every coordinate.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<RedactionRect> rects = {rect(0, nan, 1e300, -inf, 1e-300), rect(0, -1e39, nan, 3.4e38, inf)};
  for (bool text_replace : {false, true}) {
    const std::string content = ops(rects, text_replace);
    QPDF pdf;
    pdf.emptyPDF();
    struct Count : QPDFObjectHandle::ParserCallbacks {
      int operators = 0, numbers = 0;
      // Every object must be an operator, a number, a name or a string, and each integer must fit
      // in 32 bits.
      void handleObject(QPDFObjectHandle obj) override {
        if (obj.isOperator()) ++operators;
        else if (obj.isInteger()) {
          ++numbers;
          EXPECT_LE(std::llabs(obj.getIntValue()), 2147483647LL);
        } else if (obj.isReal()) ++numbers;
        else if (!obj.isName() && !obj.isString()) ADD_FAILURE() << obj.unparse();
      }
      void handleEOF() override {}
    } count;
    QPDFObjectHandle::parseContentStream(QPDFObjectHandle::newStream(&pdf, content), &count);
    EXPECT_FALSE(pdf.anyWarnings());
    // Each line holds exactly one operator and there is no final line feed, so there is one more
    // operator than there are line feeds.
    EXPECT_EQ(count.operators, static_cast<int>(std::count(content.begin(), content.end(), '\n')) + 1);
    // The first "e" or "E" must be the one inside the first "re", so no number before it uses
    // exponent notation.
    EXPECT_EQ(content.find_first_of("eE"), content.find("re") + 1) << "no exponent: " << content;
  }
}

// An empty replacement counts as absent, and the category's label is used instead. No category or
// an unknown one gives "REDACTED". A given replacement is shown as written, escaped where needed.
TEST(OverlayOperations, LabelText) {
  struct Case {
    std::optional<std::string> category, replacement;
    const char* shown;
  } cases[] = {
      {std::nullopt, "", "([REDACTED])"},
      {std::nullopt, std::nullopt, "([REDACTED])"},
      {"email", std::nullopt, "([REDACTED])"},
      {"TaxId", std::nullopt, "([TAX ID])"},
      {"TaxId", "", "([TAX ID])"},
      {"Email", "[MAIL]", "([MAIL])"},
      {"Email", ") Tj (", "(\\) Tj \\()"},
  };
  for (const Case& c : cases) {
    std::string o = ops({rect(0, 0, 0, 100, 12, c.category, c.replacement)}, true);
    EXPECT_NE(o.find(std::string("\n") + c.shown + " Tj\n"), std::string::npos) << o;
  }
}

TEST(OverlayOperations, LabelSizeBounds) {
  struct Case {
    double w, h;
    std::optional<std::string> replacement;
    const char* size;
  } cases[] = {
      {50, 3, std::nullopt, "4"},                    // low height
      {200, 40, std::nullopt, "14"},                 // capped
      {60, 20, "12345678901234567890", "6"},         // width-bound: 60 / (20 * 0.5)
      {10, 20, "12345678901234567890", "4"},         // width-bound below 4
      {50, 12, std::nullopt, "10"},                  // height-bound
      {20, 12, "abcdefghijklmnopqrst", "4"},         // 2 raised to 4
      {33, 30, "abcdef", "11"},                      // 33 / 3
      {0, -5, std::nullopt, "4"},                    // negative height counts as 0
  };
  // The size is the smallest of 14, a bound from the height, and the width divided by half the
  // shown text's length, raised to at least 4. For example, "abcdef" in a 33-wide box gives 33 /
  // (6 × 0.5) = 11. Heights of 3 or less end up at 4.
  for (const Case& c : cases) {
    std::string o = ops({rect(0, 10, 10, c.w, c.h, "PersonName", c.replacement)}, true);
    EXPECT_EQ(label_size(o), c.size) << c.w << "x" << c.h;
  }
}

// Rects share a label when page, category and replacement match (an absent and an empty
// replacement are kept apart) and they are neighbours. Neighbours have a horizontal gap under 20,
// in either order: 150 to 169.9 joins, 150 to 170 does not. Their lines' y must also differ by
// less than the larger of 1.5 heights and 5: 700 to 682.1 is 17.9 < 18. Neighbourhood chains, so
// four rects 15 apart form one group.
TEST(OverlayOperations, Grouping) {
  struct Case {
    const char* what;
    std::vector<RedactionRect> rects;
    std::size_t labels;
  } cases[] = {
      {"gap under 20", {rect(0, 100, 700, 50, 12), rect(0, 169.9, 700, 30, 12)}, 1},
      {"gap of 20", {rect(0, 100, 700, 50, 12), rect(0, 170, 700, 30, 12)}, 2},
      {"to the left", {rect(0, 200, 700, 50, 12), rect(0, 150, 700, 45, 12)}, 1},
      {"other category", {rect(0, 100, 700, 50, 12), rect(0, 151, 700, 30, 12, "Email")}, 2},
      {"absent vs empty replacement",
       {rect(0, 100, 700, 50, 12), rect(0, 151, 700, 30, 12, "PersonName", "")}, 2},
      {"both categories absent",
       {rect(0, 100, 700, 50, 12, std::nullopt), rect(0, 151, 700, 30, 12, std::nullopt)}, 1},
      {"next line within 1.5 heights", {rect(0, 100, 700, 50, 12), rect(0, 150, 682.1, 30, 12)}, 1},
      {"line 18 below", {rect(0, 100, 700, 50, 12), rect(0, 150, 682, 30, 12)}, 2},
      {"short rects: 5 units", {rect(0, 100, 700, 50, 1), rect(0, 150, 695.1, 30, 1)}, 1},
      {"chain of neighbours",
       {rect(0, 0, 0, 10, 10), rect(0, 25, 0, 10, 10), rect(0, 50, 0, 10, 10), rect(0, 75, 0, 10, 10)},
       1},
      {"not neighbours though same group first",
       {rect(0, 0, 0, 10, 10), rect(0, 25, 0, 10, 10), rect(0, 0, 0, 10, 10, "Email"),
        rect(0, 25, 0, 10, 10, "Email")},
       2},
  };
  for (const Case& c : cases) {
    std::string o = ops(c.rects, true);
    EXPECT_EQ(count(o, "\nBT\n"), c.labels) << c.what;
    // Grouping merges only labels; every rect still gets its own box.
    EXPECT_EQ(count(o, " re\n"), c.rects.size()) << c.what;
  }
  // One label for a group, at its left edge, sized from the whole group.
  std::string o = ops({rect(0, 200, 700, 50, 12), rect(0, 150, 700, 45, 20)}, true);
  // The group runs from 150 to 250, so the label starts at 150. With height 20 and width 100,
  // every bound exceeds the cap, leaving 14.
  EXPECT_NE(o.find("1 0 0 1 150 702 Tm"), std::string::npos) << o;
  EXPECT_EQ(label_size(o), "14");
}

// --- whole documents ---------------------------------------------------------

// `bytes` must outlive the document, which reads from them.
std::unique_ptr<QPDF> load(const std::vector<std::uint8_t>& bytes) {
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  pdf->processMemoryFile("fixture", reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return pdf;
}

// Expects /Contents to be an array, and lists its streams' object numbers in order.
std::vector<int> content_ids(QPDFObjectHandle page) {
  std::vector<int> ids;
  QPDFObjectHandle c = page.getKey("/Contents");
  for (int i = 0; i < c.getArrayNItems(); ++i) ids.push_back(c.getArrayItem(i).getObjectID());
  return ids;
}

TEST(OverlayPages, NewObjectsContentsAndFonts) {
  const auto bytes = make_pdf({{"Alpha", ContentsForm::Reference, ResourcesForm::Direct},
                               {"Beta", ContentsForm::Array, ResourcesForm::FontReference},
                               {"Gamma", ContentsForm::Absent, ResourcesForm::Reference}});
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processMemoryFile("fixture", reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  // New objects are numbered from highest + 1.
  const int highest = static_cast<int>(pdf.getObjectCount());
  const std::vector<int> before0 = {pages[0].getKey("/Contents").getObjectID()};
  const std::vector<int> before1 = content_ids(pages[1]);
  ASSERT_EQ(before1.size(), 2u);

  // The rects are out of page order, and page 7 does not exist. That rect is ignored, and the
  // numbering below shows the pages handled as 0, 1, 2.
  ASSERT_TRUE(overlay_pages(pdf, {rect(2, 1, 1, 5, 5), rect(0, 1, 1, 5, 5), rect(7, 1, 1, 5, 5),
                                  rect(1, 1, 1, 5, 5)},
                            true));
  // font, opening, overlay per touched page, in page order.
  EXPECT_EQ(content_ids(pages[0]), (std::vector<int>{highest + 2, before0[0], highest + 3}));
  // The original streams stay in place between the opening and the overlay. Page 2 had no
  // contents, so it gets only the two new streams.
  EXPECT_EQ(content_ids(pages[1]), (std::vector<int>{highest + 5, before1[0], before1[1], highest + 6}));
  EXPECT_EQ(content_ids(pages[2]), (std::vector<int>{highest + 8, highest + 9}));
  for (int p = 0; p < 3; ++p) {
    QPDFObjectHandle fonts = pages[p].getKey("/Resources").getKey("/Font");
    QPDFObjectHandle label = fonts.getKey("/F_TN_Redact");
    // The label fonts are highest + 1, + 4 and + 7, and each page's existing F1 font is kept
    // beside the new one.
    EXPECT_EQ(label.getObjectID(), highest + 1 + 3 * p);
    EXPECT_EQ(label.getKey("/BaseFont").getName(), "/Helvetica");
    EXPECT_TRUE(fonts.hasKey("/F1"));
  }
  // Page 1's Font dictionary was a reference and remains one, so the label font goes into the
  // referenced dictionary.
  EXPECT_TRUE(pages[1].getKey("/Resources").getKey("/Font").isIndirect());
  QPDFObjectHandle opening = pdf.getObject(highest + 2, 0);
  // The opening stream is two bytes long. The overlay starts with Q and q, so it ends one saved
  // graphics state before saving another.
  EXPECT_EQ(opening.getRawStreamData()->getSize(), 2u);
  auto overlay = opening.getOwningQPDF()->getObject(highest + 3, 0).getRawStreamData();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(overlay->getBuffer()), 4), "Q\nq\n");
}

// When /Contents is a reference to an array, the parts are spliced in as well. The result is four
// streams with the originals in the middle, not a nested array.
TEST(OverlayPages, ReferencedContentsArrayIsSpliced) {
  const auto bytes = make_pdf({{"Alpha", ContentsForm::Array}});
  auto doc = load(bytes);
  QPDFObjectHandle page = doc->getAllPages()[0];
  const std::vector<int> parts = content_ids(page);
  page.replaceKey("/Contents", doc->makeIndirectObject(page.getKey("/Contents")));
  ASSERT_TRUE(overlay_pages(*doc, {rect(0, 1, 1, 5, 5)}, false));
  const std::vector<int> now = content_ids(page);
  ASSERT_EQ(now.size(), 4u);
  EXPECT_EQ(now[1], parts[0]);
  EXPECT_EQ(now[2], parts[1]);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(page.getKey("/Contents").getArrayItem(i).isStream()) << i;
}

// Black mode adds only the opening and overlay streams, two objects per page, and leaves resources
// untouched. Page 0's resources stay equal, and page 1 still inherits, with no /Resources of its
// own.
TEST(OverlayPages, BlackModeTouchesNoResources) {
  const auto bytes = make_pdf({{"Alpha"}, {"Beta", ContentsForm::Reference, ResourcesForm::InheritedDirect}});
  auto doc = load(bytes);
  QPDF& pdf = *doc;
  std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  const std::string res0 = pages[0].getKey("/Resources").unparse();
  const auto highest = pdf.getObjectCount();
  ASSERT_TRUE(overlay_pages(pdf, {rect(0, 1, 1, 5, 5), rect(1, 1, 1, 5, 5)}, false));
  EXPECT_EQ(pdf.getObjectCount(), highest + 4);
  EXPECT_EQ(pages[0].getKey("/Resources").unparse(), res0);
  EXPECT_FALSE(pages[1].hasKey("/Resources"));
}

TEST(OverlayPages, InheritedResourcesStayInherited) {
  const auto bytes = make_pdf({{"Alpha", ContentsForm::Reference, ResourcesForm::InheritedDirect},
                               {"Beta", ContentsForm::Reference, ResourcesForm::InheritedReference}});
  auto doc = load(bytes);
  QPDF& pdf = *doc;
  std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  QPDFObjectHandle parent0 = pages[0].getKey("/Parent");
  const int shared = pages[1].getKey("/Parent").getKey("/Resources").getObjectID();
  // Label mode, so both pages need the font and must find their resources through the parent.
  ASSERT_TRUE(overlay_pages(pdf, {rect(0, 1, 1, 5, 5), rect(1, 1, 1, 5, 5)}, true));

  // A direct dictionary is copied onto the page; the parent's stays as it was.
  EXPECT_TRUE(pages[0].getKey("/Resources").getKey("/Font").hasKey("/F1"));
  EXPECT_TRUE(pages[0].getKey("/Resources").getKey("/Font").hasKey("/F_TN_Redact"));
  EXPECT_FALSE(parent0.getKey("/Resources").getKey("/Font").hasKey("/F_TN_Redact"));
  // A reference is taken over as the same reference.
  EXPECT_EQ(pages[1].getKey("/Resources").getObjectID(), shared);
  EXPECT_TRUE(pages[1].getKey("/Resources").getKey("/Font").hasKey("/F_TN_Redact"));
}

TEST(OverlayPages, ParentLoopEndsWithEmptyResources) {
  const auto bytes = make_pdf({{"Alpha", ContentsForm::Reference, ResourcesForm::InheritedDirect}});
  auto doc = load(bytes);
  QPDF& pdf = *doc;
  QPDFObjectHandle page = pdf.getAllPages()[0];
  QPDFObjectHandle mid = page.getKey("/Parent");
  // With no resources on the parent, the lookup follows the Parent chain, which here loops back to
  // the page.
  mid.removeKey("/Resources");
  mid.replaceKey("/Parent", page);  // page -> mid -> page -> ...
  ASSERT_TRUE(overlay_pages(pdf, {rect(0, 1, 1, 5, 5)}, true));
  // The lookup ends, and the page gets a new resources dictionary holding only the label font.
  EXPECT_EQ(page.getKey("/Resources").getKey("/Font").getKeys(), std::set<std::string>{"/F_TN_Redact"});
}

TEST(OverlayPages, DanglingReferencesCountAsAbsent) {
  const auto bytes = make_pdf({{"Alpha", ContentsForm::Reference, ResourcesForm::InheritedReference}});
  auto doc = load(bytes);
  QPDFObjectHandle page = doc->getAllPages()[0];
  // Object 999 does not exist, so /Resources refers to nothing.
  page.replaceKey("/Resources", doc->getObject(999, 0));
  ASSERT_TRUE(overlay_pages(*doc, {rect(0, 1, 1, 5, 5)}, true));
  // Taken over from the parent, as when the page has none.
  EXPECT_EQ(page.getKey("/Resources").getObjectID(),
            page.getKey("/Parent").getKey("/Resources").getObjectID());
  EXPECT_TRUE(page.getKey("/Resources").getKey("/Font").hasKey("/F1"));
}

TEST(OverlayPages, WrongTypesAreRefused) {
  struct Case {
    const char* what;
    void (*damage)(QPDF&, QPDFObjectHandle page);
    const char* message;
  } cases[] = {
      {"resources integer",
       [](QPDF&, QPDFObjectHandle p) { p.replaceKey("/Resources", QPDFObjectHandle::newInteger(5)); },
       "Resources is not a dict: An object does not have the expected type"},
      {"resources ref to array",
       [](QPDF& q, QPDFObjectHandle p) {
         p.replaceKey("/Resources", q.makeIndirectObject(QPDFObjectHandle::newArray()));
       },
       "Resources ref is not a dict: An object does not have the expected type"},
      {"font name",
       [](QPDF&, QPDFObjectHandle p) {
         p.getKey("/Resources").replaceKey("/Font", QPDFObjectHandle::newName("/X"));
       },
       "Font is not a dict: An object does not have the expected type"},
      {"font ref to integer",
       [](QPDF& q, QPDFObjectHandle p) {
         p.getKey("/Resources").replaceKey("/Font", q.makeIndirectObject(QPDFObjectHandle::newInteger(1)));
       },
       "Font ref is not a dict: An object does not have the expected type"},
  };
  const auto bytes = make_pdf({{"Alpha"}});
  for (const Case& c : cases) {
    // Each case reloads from the same bytes, so one case's damage does not carry into the next.
    auto doc = load(bytes);
  QPDF& pdf = *doc;
    c.damage(pdf, pdf.getAllPages()[0]);
    Status st = overlay_pages(pdf, {rect(0, 1, 1, 5, 5)}, true);
    ASSERT_FALSE(st) << c.what;
    EXPECT_EQ(st.error(), c.message) << c.what;
    // The black mode never looks at resources.
    EXPECT_TRUE(overlay_pages(pdf, {rect(0, 1, 1, 5, 5)}, false)) << c.what;
  }
}

TEST(RedactPdfOverlay, CoversButKeepsTextAndRenders) {
  ScratchDir dir;
  const auto bytes = make_pdf({{"Alpha Secret", ContentsForm::Reference, ResourcesForm::Direct},
                               {"Beta Hidden", ContentsForm::Array, ResourcesForm::InheritedDirect},
                               {"Gamma Plain", ContentsForm::Reference, ResourcesForm::InheritedReference}});
  // "Alpha " is about 70 points wide in Helvetica 24; cover what follows.
  const std::vector<RedactionRect> rects = {rect(0, 140, 692, 110, 30), rect(1, 120, 692, 110, 30)};
  // Both modes run over the same input and write separate files.
  for (bool text_replace : {false, true}) {
    const auto out = dir / (text_replace ? "label.pdf" : "black.pdf");
    ASSERT_TRUE(redact_pdf_overlay(bytes, rects, out, text_replace));

    auto check = run_tool("qpdf --check " + quoted(out));
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    // The page's own content is kept: covered words still extract (in
    // content order; the label text comes after them).
    auto text = run_tool("pdftotext -raw " + quoted(out) + " -");
    EXPECT_EQ(text.err, "");
    EXPECT_NE(text.out.find("Alpha Secret"), std::string::npos);
    EXPECT_NE(text.out.find("Beta Hidden"), std::string::npos);
    EXPECT_NE(text.out.find("Gamma Plain"), std::string::npos);

    for (int p = 1; p <= 2; ++p) {
      testing::Raster r = testing::render_page(out, p, 72);
      ASSERT_GT(r.width, 0);
      // At 72 dpi a point is a pixel. The first point is 100 into the box at y 718, inside 692 to
      // 722; x 80, y 709 lies inside the first glyph.
      const std::uint8_t* inside = r.at_point(rects[p - 1].x + 100, 718, 72);
      const std::uint8_t* glyphs = r.at_point(80, 709, 72);  // inside the "A"/"B"
      ASSERT_TRUE(inside && glyphs);
      // Channel 0 reads 255 where label mode leaves the box white, and 0 where black mode fills
      // it.
      EXPECT_EQ(inside[0], text_replace ? 255 : 0) << p;
      // The page's own text still draws beside the box.
      std::size_t dark = 0;
      // Counts dark pixels in the 48 by 20 area left of the box, where the untouched words start.
      for (double x = 72; x < 120; x += 1)
        for (double y = 700; y < 720; y += 1)
          if (r.at_point(x, y, 72)[0] < 100) ++dark;
      EXPECT_GT(dark, 20u) << p;
      if (text_replace) {
        std::size_t grey = 0;
        // The label is drawn in 0.4 grey, about 102 of 255, so pixels strictly between 60 and 200
        // in the box's first 60 points come from its glyphs.
        for (double x = rects[p - 1].x; x < rects[p - 1].x + 60; x += 1)
          for (double y = 694; y < 710; y += 1) {
            const std::uint8_t* px = r.at_point(x, y, 72);
            if (px[0] > 60 && px[0] < 200) ++grey;
          }
        EXPECT_GT(grey, 5u) << p;
      }
    }
  }
}

TEST(RedactPdfOverlay, FailuresCreateNoFile) {
  ScratchDir dir;
  const auto out = dir / "out.pdf";
  const std::string junk = "this is not a PDF";
  // A failed load reports an error starting "Failed to load PDF: " and creates no output. A failed
  // save reports the OS error.
  Status st = redact_pdf_overlay(std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()),
                                 {}, out, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind("Failed to load PDF: ", 0), 0u) << st.error();
  EXPECT_FALSE(std::filesystem::exists(out));

  st = redact_pdf_overlay(make_pdf({{"A"}}), {rect(0, 1, 1, 1, 1)}, dir / "no" / "out.pdf", true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Failed to save redacted PDF: No such file or directory (os error 2)");
}

TEST(RedactPdfOverlay, NoRectanglesRewritesUnchanged) {
  ScratchDir dir;
  const auto bytes = make_pdf({{"One"}, {"Two"}});
  // Both rects name pages beyond the document's two, so no page is touched.
  ASSERT_TRUE(redact_pdf_overlay(bytes, {rect(2, 1, 1, 1, 1), rect(99, 1, 1, 1, 1)}, dir / "o.pdf", true));
  QPDF out;
  out.processFile((dir / "o.pdf").c_str());
  // The rewritten file keeps the same object count, turns no contents into arrays, and adds no
  // label font.
  EXPECT_EQ(out.getObjectCount(), load(bytes)->getObjectCount());
  EXPECT_FALSE(out.anyWarnings());
  for (QPDFObjectHandle page : out.getAllPages()) {
    EXPECT_FALSE(page.getKey("/Contents").isArray());
    EXPECT_FALSE(page.getKey("/Resources").getKey("/Font").hasKey("/F_TN_Redact"));
  }
}

}  // namespace
}  // namespace tarnel
