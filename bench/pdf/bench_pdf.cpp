// Drives one PDF writer over prepared input, for run.sh to time:
//   bench_pdf flat JPEG_DIR OUT.pdf      flattened PDF of every *.jpg, by name
//   bench_pdf make PAGES OUT.pdf         a text PDF of PAGES pages (fixture)
//   bench_pdf overlay IN.pdf OUT.pdf [label]  overlay export, two boxes a page
// Prints the time of the writer call itself and the peak resident size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "document/flattened_pdf.hpp"
#include "document/redactor.hpp"

namespace fs = std::filesystem;
using namespace tarnel;

namespace {

// Sizes the buffer from fs::file_size, then reads the whole file in one call.
std::vector<std::uint8_t> slurp(const fs::path& p) {
  std::vector<std::uint8_t> bytes(fs::file_size(p));
  std::ifstream in(p, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// On Linux, ru_maxrss is the process's peak resident size in kilobytes, so callers divide by 1024
// for MB.
long peak_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Measures the wall time of a single call of f, in seconds, on the steady clock.
template <class F>
double seconds(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes only entries whose extension is exactly ".jpg", so ".JPG" is skipped. It sorts the paths
// so that page order follows the file names. Every image gets the same four numbers, 1224, 1584,
// 612 and 792, whatever the real picture size is.
int flat(const fs::path& dir, const fs::path& out) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".jpg") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<DecodedPageImage> pages;
  std::size_t total = 0;
  for (const auto& f : files) {
    pages.push_back(DecodedPageImage{slurp(f), 1224, 1584, 612, 792});
    total += pages.back().jpeg.size();
  }
  Status st;
  // Only the writer call is timed. Reading the JPEGs happens before it, but that memory still
  // counts toward the peak RSS printed below.
  double t = seconds([&] { st = write_flattened_pdf(pages, out); });
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().c_str());
    return 1;
  }
  std::printf("flat: %zu pages, %.1f MB of JPEG, writer %.3f s, peak RSS %.1f MB\n", pages.size(),
              total / 1e6, t, peak_kib() / 1024.0);
  return 0;
}

// Writes an n-page text PDF with qpdf. One font and one resources dictionary are made indirect
// once and shared by every page, so the file grows only by content streams.
int make(int n, const fs::path& out) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle font = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/F1", font);
  res.replaceKey("/Font", fonts);
  res = pdf.makeIndirectObject(res);
  // This is the /Pages node that emptyPDF created. Each page names it as /Parent, and its /Kids
  // and /Count are filled in after the loop.
  QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
  QPDFObjectHandle kids = QPDFObjectHandle::newArray();
  std::uint64_t seed = 1;
  for (int i = 0; i < n; ++i) {
    std::ostringstream c;
    c << "BT /F1 11 Tf 72 740 Td 14 TL\n";
    // Each page has 60 lines, each "(Page i: John Smith " plus 60 generated characters. Each line
    // is shown with the ' operator, which moves down by the 14-unit leading set by TL.
    for (int line = 0; line < 60; ++line) {
      // Words of pseudo-random letters, so the streams compress as real text does.
      c << "(Page " << i << ": John Smith ";
      for (int k = 0; k < 60; ++k) {
        // This is a 64-bit linear congruential step. When the top 4 bits are below 3 (3 of 16
        // values, about 19%), it writes a blank. Otherwise it writes a letter chosen by bits 40
        // and up, mod 26.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        c << ((seed >> 60) < 3 ? ' ' : static_cast<char>('a' + (seed >> 40) % 26));
      }
      c << ") '\n";
    }
    c << "ET\n";
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/Parent", root);
    page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 612 792]"));
    page.replaceKey("/Resources", res);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, c.str()));
    kids.appendItem(pdf.makeIndirectObject(page));
  }
  root.replaceKey("/Kids", kids);
  root.replaceKey("/Count", QPDFObjectHandle::newInteger(n));
  QPDFWriter w(pdf, out.c_str());
  w.write();  // content compressed, as most producers do
  return 0;
}

// The input is read in full before timing. Only redact_pdf_overlay is measured, with the label
// flag passed straight through.
int overlay(const fs::path& in, const fs::path& out, bool label) {
  const std::vector<std::uint8_t> bytes = slurp(in);
  // Two boxes on each of the first 1,000 pages; boxes past the end are ignored.
  const std::uint32_t n = 1000;
  std::vector<RedactionRect> rects;
  for (std::uint32_t p = 0; p < n; ++p) {
    rects.push_back(RedactionRect{p, 100, 700, 60, 12, std::nullopt, "PersonName"});
    // The second box starts at 165, 5 units past the first one's right edge (100 + 60), on the
    // same 12-unit-high line at y 700.
    rects.push_back(RedactionRect{p, 165, 700, 80, 12, std::nullopt, "PersonName"});
  }
  Status st;
  double t = seconds([&] { st = redact_pdf_overlay(bytes, rects, out, label); });
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().c_str());
    return 1;
  }
  std::printf("overlay (%s): %u rectangle pages, %.1f MB in, writer %.3f s, peak RSS %.1f MB\n",
              label ? "label" : "black", n, bytes.size() / 1e6, t, peak_kib() / 1024.0);
  return 0;
}

}  // namespace

// Each mode needs its exact argument count; anything else falls through to the usage line and exit
// 2. std::stoi on a non-number, and filesystem errors, throw and are reported with exit 1.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "flat" && argc == 4) return flat(argv[2], argv[3]);
    if (mode == "make" && argc == 4) return make(std::stoi(argv[2]), argv[3]);
    if (mode == "overlay" && (argc == 4 || argc == 5))
      return overlay(argv[2], argv[3], argc == 5 && std::string(argv[4]) == "label");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: bench_pdf flat DIR OUT | make PAGES OUT | overlay IN OUT [label]\n");
  return 2;
}
