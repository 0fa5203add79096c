/*
 * Draws boxes, and optionally labels, over rectangles on the pages of a PDF read with qpdf, then
 * saves the whole document. redact_pdf_overlay loads the bytes and calls overlay_pages, which
 * sorts the rectangles by page index. For each page that has any, overlay_pages registers a label
 * font when labelling, builds the operations with overlay_operations, and wraps the page's
 * contents between a stream holding "q" and one starting with "Q". The page's own drawing
 * therefore runs inside a saved graphics state, and that state is restored before the overlay
 * draws. The document is written to memory first and reaches the output file only after
 * serialization succeeds.
 */
#include "document/redactor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <set>
#include <string>
#include <utility>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/base/output_file.hpp"
#include "document/overlay_pages.hpp"
#include "document/pdf_syntax.hpp"

namespace tarnel {

namespace {

// The two forms must stay in step: FONT_KEY is the key placed in the Font dictionary, and
// FONT_NAME is what ContentWriter::name writes after adding the slash.
constexpr std::string_view FONT_KEY = "/F_TN_Redact";
constexpr std::string_view FONT_NAME = "F_TN_Redact";
constexpr std::string_view WRONG_TYPE = "An object does not have the expected type";

// The count must equal the number of entries: extra slots would hold empty names, and
// category_label("") would then match one of them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> LABELS{{
    {"PersonName", "NAME"},
    {"Email", "EMAIL"},
    {"PhoneNumber", "PHONE"},
    {"Address", "ADDRESS"},
    {"DateOfBirth", "DOB"},
    {"Date", "DATE"},
    {"MonetaryAmount", "AMOUNT"},
    {"SocialSecurityNumber", "SSN"},
    {"NationalId", "ID"},
    {"PassportNumber", "PASSPORT"},
    {"DriversLicense", "LICENSE"},
    {"BankAccount", "BANK"},
    {"CreditCard", "CARD"},
    {"IBAN", "IBAN"},
    {"TaxId", "TAX ID"},
    {"CaseNumber", "CASE"},
    {"CourtFileNumber", "COURT"},
    {"ClientId", "CLIENT"},
    {"IpAddress", "IP"},
    {"Url", "URL"},
    {"LicensePlate", "PLATE"},
    {"MedicalRecordNumber", "MRN"},
    {"CompanyName", "COMPANY"},
}};

// Gives messages such as "Page is not a dict: An object does not have the expected type", the form
// the header lists.
Error wrong_type(std::string_view what) {
  return fail(std::string(what) + ": " + std::string(WRONG_TYPE));
}


// --- operations -------------------------------------------------------------

void box(ContentWriter& c, const RedactionRect& r, float margin) {
  // Grows the rectangle by `margin` on every side: (100, 200, 50 by 10) with margin 2 gives "98
  // 198 54 14 re", then "f" fills it.
  c.real(static_cast<float>(r.x) - margin)
      .real(static_cast<float>(r.y) - margin)
      .real(static_cast<float>(r.width) + 2 * margin)
      .real(static_cast<float>(r.height) + 2 * margin)
      .op("re");
  c.op("f");
}

// Each rectangle is filled white and then black at the same size; rg sets the fill colour used by
// the following "f".
void black_operations(ContentWriter& c, const std::vector<const RedactionRect*>& rects) {
  for (const RedactionRect* r : rects) {
    c.real(1).real(1).real(1).op("rg");
    box(c, *r, 2);
    c.real(0).real(0).real(0).op("rg");
    box(c, *r, 2);
  }
}

// Compares only against the previous rectangle. It needs the same category and replacement, a
// vertical offset under max(1.5 × previous height, 5), and a horizontal gap under 20 on either
// side: prev x=100, w=50 and r x=160 give a gap of 10, so they join.
bool joins(const RedactionRect& prev, const RedactionRect& r) {
  if (r.category != prev.category || r.replacement != prev.replacement) return false;
  if (!(std::fabs(r.y - prev.y) < std::max(1.5 * prev.height, 5.0))) return false;
  return std::fabs(r.x - (prev.x + prev.width)) < 20 || std::fabs(prev.x - (r.x + r.width)) < 20;
}

// A non-empty replacement wins; then "[REDACTED]" without a category; otherwise e.g. "[NAME]", and
// an unknown category also gives "[REDACTED]".
std::string group_label(const RedactionRect& first) {
  if (first.replacement && !first.replacement->empty()) return *first.replacement;
  if (!first.category) return "[REDACTED]";
  return "[" + std::string(category_label(*first.category)) + "]";
}

// a is the height less 2, held in 4..14; b takes each byte as half the size wide, capped at 14.
// Height 12, width 60, "[NAME]" (6 bytes): a=10, b=20→14, size 10. With width 20, b≈6.67 wins.
float label_size(double group_height, double group_width, std::size_t label_bytes) {
  float a = static_cast<float>(group_height) - 2.0f;
  if (a < 4.0f) a = 4.0f;
  if (a > 14.0f) a = 14.0f;
  float b = static_cast<float>(group_width) / (static_cast<float>(label_bytes) * 0.5f);
  if (b > 14.0f) b = 14.0f;
  float s = b < a ? b : a;
  return s < 4.0f ? 4.0f : s;
}

// White boxes 1 unit larger cover every rectangle. The label is placed at the group's leftmost x,
// 2 units above its lowest y, sized from the tallest rectangle and the group's full width.
void label_group(ContentWriter& c, const std::vector<const RedactionRect*>& group) {
  c.real(1).real(1).real(1).op("rg");
  double min_x = group.front()->x, min_y = group.front()->y;
  double max_right = group.front()->x + group.front()->width;
  double max_h = 0.0;
  for (const RedactionRect* r : group) {
    box(c, *r, 1);
    min_x = std::min(min_x, r->x);
    min_y = std::min(min_y, r->y);
    max_right = std::max(max_right, r->x + r->width);
    max_h = std::max(max_h, r->height);
  }
  const std::string label = group_label(*group.front());
  const float s = label_size(max_h, max_right - min_x, label.size());
  c.op("BT");
  c.name(FONT_NAME).real(s).op("Tf");
  // Set after the white fills and inside BT, so only the label text is grey.
  c.real(0.4f).real(0.4f).real(0.4f).op("rg");
  c.real(1).real(0).real(0).real(1).real(static_cast<float>(min_x))
      .real(static_cast<float>(min_y) + 2.0f).op("Tm");
  c.literal(label).op("Tj");
  c.op("ET");
}

// Groups runs of consecutive rectangles in input order; rectangles that are not next to each other
// in the list are never grouped together.
void label_operations(ContentWriter& c, const std::vector<const RedactionRect*>& rects) {
  std::vector<const RedactionRect*> group;
  for (const RedactionRect* r : rects) {
    if (!group.empty() && !joins(*group.back(), *r)) {
      label_group(c, group);
      group.clear();
    }
    group.push_back(r);
  }
  if (!group.empty()) label_group(c, group);
}

// --- page objects ------------------------------------------------------------

// The page's Resources entry, taken over from the nearest ancestor when the
// page has none of its own (a reference stays a reference, a dictionary is
// copied), or a new empty dictionary.
void settle_resources(QPDFObjectHandle& page) {
  // Only indirect nodes can repeat, so only they are tracked in `seen`.
  if (page.hasKey("/Resources")) return;
  std::set<QPDFObjGen> seen;
  QPDFObjectHandle node = page.getKey("/Parent");
  while (node.isDictionary()) {
    // Parent chains of damaged files can loop.
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
    if (node.hasKey("/Resources")) {
      QPDFObjectHandle inherited = node.getKey("/Resources");
      // Copying a direct dictionary keeps the Font entry added later on this page alone; an
      // indirect one is shared, so the entry lands in the object that every page using it sees.
      if (!inherited.isIndirect() && inherited.isDictionary()) inherited = inherited.shallowCopy();
      page.replaceKey("/Resources", inherited);
      return;
    }
    node = node.getKey("/Parent");
  }
  page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
}

// Any existing entry under FONT_KEY is replaced; each page with rectangles gets its own font
// object from overlay_pages.
Status register_font(QPDF& pdf, QPDFObjGen page_id, const QPDFObjectHandle& font) {
  QPDFObjectHandle page = pdf.getObject(page_id);
  if (page.isNull()) return fail("Failed to get page: object " + page_id.unparse(' ') + " not found");
  if (!page.isDictionary()) return wrong_type("Page is not a dict");

  // A reference to an object missing from the file reads as null, and an
  // entry whose value is null counts as absent, as the PDF format has it.
  settle_resources(page);
  QPDFObjectHandle resources = page.getKey("/Resources");
  if (resources.isIndirect()) {
    if (!resources.isDictionary()) return wrong_type("Resources ref is not a dict");
  } else if (!resources.isDictionary()) {
    return wrong_type("Resources is not a dict");
  }

  QPDFObjectHandle fonts;
  if (!resources.hasKey("/Font")) {
    fonts = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);
    fonts = resources.getKey("/Font");
  } else {
    fonts = resources.getKey("/Font");
    if (fonts.isIndirect()) {
      if (!fonts.isDictionary()) return wrong_type("Font ref is not a dict");
    } else if (!fonts.isDictionary()) {
      return wrong_type("Font is not a dict");
    }
  }
  fonts.replaceKey(std::string(FONT_KEY), font);
  return {};
}

// Builds [opening, old items…, overlay]: Contents [5 0 R 6 0 R] becomes [opening 5 0 R 6 0 R
// overlay]. Streams of one Contents array are read as one, so the opening "q" pairs with the
// overlay's leading "Q".
Status set_contents(QPDF& pdf, QPDFObjGen page_id, const QPDFObjectHandle& opening,
                    const QPDFObjectHandle& overlay) {
  QPDFObjectHandle page = pdf.getObject(page_id);
  if (page.isNull()) return fail("Failed to get page object: object " + page_id.unparse(' ') + " not found");

  QPDFObjectHandle contents = QPDFObjectHandle::newArray();
  contents.appendItem(opening);
  if (page.isDictionary() && page.hasKey("/Contents")) {
    QPDFObjectHandle old = page.getKey("/Contents");
    if (old.isArray()) {
      // A referenced array is spliced as well: an array may not hold one.
      for (int i = 0, n = old.getArrayNItems(); i < n; ++i) contents.appendItem(old.getArrayItem(i));
    } else if (old.isIndirect()) {
      contents.appendItem(old);
    }
  }
  contents.appendItem(overlay);
  if (page.isDictionary()) page.replaceKey("/Contents", contents);
  return {};
}

// Helvetica is one of the standard Type1 fonts, so the dictionary needs no embedded font program.
QPDFObjectHandle label_font() {
  QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
  font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
  font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
  font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/Helvetica"));
  return font;
}

}  // namespace

// Exact, case-sensitive linear scan of LABELS.
std::string_view category_label(std::string_view category) {
  for (const auto& [name, label] : LABELS) {
    if (name == category) return label;
  }
  return "REDACTED";
}

// The whole overlay sits in its own q/Q pair, so its colours do not outlast the stream.
std::string overlay_operations(const std::vector<const RedactionRect*>& rects, bool text_replace) {
  ContentWriter c;
  c.op("q");
  if (text_replace) label_operations(c, rects);
  else black_operations(c, rects);
  c.op("Q");
  return c.take();
}

// r.page is a zero-based index in getAllPages order. The pointers stored in by_page stay valid
// because `rects` is not changed during the call. Pages without rectangles are left untouched.
Status overlay_pages(QPDF& pdf, const std::vector<RedactionRect>& rects, bool text_replace) {
  try {
    const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    std::vector<std::vector<const RedactionRect*>> by_page(pages.size());
    for (const RedactionRect& r : rects) {
      if (r.page < pages.size()) by_page[r.page].push_back(&r);
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (by_page[i].empty()) continue;
      const QPDFObjGen page_id = pages[i].getObjGen();
      if (text_replace) {
        QPDFObjectHandle font = pdf.makeIndirectObject(label_font());
        if (Status st = register_font(pdf, page_id, font); !st) return st;
      }
      std::string ops = overlay_operations(by_page[i], text_replace);
      // A new stream is indirect already, numbered one above the highest.
      QPDFObjectHandle opening = QPDFObjectHandle::newStream(&pdf, "q\n");
      QPDFObjectHandle overlay = QPDFObjectHandle::newStream(&pdf, "Q\n" + ops);
      if (Status st = set_contents(pdf, page_id, opening, overlay); !st) return st;
    }
  } catch (const std::exception& e) {
    // Any qpdf exception raised while changing pages is reported under this one prefix.
    return fail("Failed to get page: " + std::string(e.what()));
  }
  return {};
}

Status redact_pdf_overlay(std::span<const std::uint8_t> bytes, const std::vector<RedactionRect>& rects,
                          const std::filesystem::path& output, bool text_replace) {
  QPDF pdf;
  try {
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("document", reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Builds the page list while loading, so a damaged page tree fails here as a load error.
    pdf.getAllPages();
  } catch (const std::exception& e) {
    return fail("Failed to load PDF: " + std::string(e.what()));
  }

  if (Status st = overlay_pages(pdf, rects, text_replace); !st) return st;

  // Serializing to memory before OutputFile::create keeps a failed write from leaving a partial
  // output file.
  std::shared_ptr<Buffer> out;
  try {
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // Source streams are copied as they are: neither decoded nor recompressed.
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
    out = writer.getBufferSharedPointer();
  } catch (const std::exception& e) {
    return fail("Failed to save redacted PDF: " + std::string(e.what()));
  }

  auto file = OutputFile::create(output);
  if (!file) return fail("Failed to save redacted PDF: " + file.error());
  Status st = file->write(std::span<const std::uint8_t>(out->getBuffer(), out->getSize()));
  // close runs only after a successful write, and an error from either step gets the save prefix.
  if (st) st = file->close();
  if (!st) return fail("Failed to save redacted PDF: " + st.error());
  return {};
}

}  // namespace tarnel
