/*
 * Checks write_flattened_pdf, which writes one page per DecodedPageImage, each showing its JPEG
 * stretched over a MediaBox of the given page size. Objects follow a fixed layout: the Pages tree
 * is object 1, each page adds image, content, resources and page objects in input order, and the
 * Catalog comes last. The tests compare exact bytes for zero and one page, check three pages with
 * qpdf and a renderer, and check the saved file's mode and error text.
 */
#include "document/flattened_pdf.hpp"

#include <cmath>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "small_jpeg.hpp"
#include "test_support.hpp"

namespace tarnel {
namespace {

using testing::quoted;
using testing::read_file;
using testing::ScratchDir;

// The bytes become the image data unchecked, so golden tests can use a short text. w and h are in
// pixels; pw and ph are the page size in points.
DecodedPageImage page(std::string jpeg, std::uint32_t w, std::uint32_t h, double pw, double ph) {
  return DecodedPageImage{std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()), w, h, pw, ph};
}

// A decodable 16×16 JPEG, needed wherever the output is rendered.
DecodedPageImage real_page(double pw, double ph) {
  return DecodedPageImage{std::vector<std::uint8_t>(std::begin(SMALL_JPEG), std::end(SMALL_JPEG)), 16,
                          16, pw, ph};
}

// Requires qpdf --check to pass with nothing on stderr, and the library to read every page without
// a warning.
void expect_clean_check(const std::filesystem::path& file) {
  auto r = testing::run_tool("qpdf --check " + quoted(file));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processFile(file.c_str());
  pdf.getAllPages();
  EXPECT_FALSE(pdf.anyWarnings());
}

TEST(FlattenedPdf, NoPagesGoldenBytes) {
  ScratchDir dir;
  ASSERT_TRUE(write_flattened_pdf({}, dir / "out.pdf"));
  // The xref offsets follow from the bytes. The header "%PDF-1.5\n" (9 bytes) plus the binary
  // comment line (6) puts object 1 at 15. Its 52 bytes put object 2 at 67, and that object's 49
  // bytes put the xref at 116.
  const std::string expected =
      "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n"
      "1 0 obj\n<< /Type /Pages /Count 0 /Kids [] >>\nendobj\n"
      "2 0 obj\n<< /Type /Catalog /Pages 1 0 R >>\nendobj\n"
      "xref\n0 3\n"
      "0000000000 65535 f \n"
      "0000000015 00000 n \n"
      "0000000067 00000 n \n"
      "trailer\n<< /Root 2 0 R /Size 3 >>\nstartxref\n116\n%%EOF\n";
  EXPECT_EQ(read_file(dir / "out.pdf"), expected);
  expect_clean_check(dir / "out.pdf");
}

TEST(FlattenedPdf, OnePageGoldenBytes) {
  ScratchDir dir;
  // The image is 1224×1584 pixels on a 612×792 page. The content Length of 31 counts "q\n612 0 0
  // 792 0 0 cm\n/Img0 Do\nQ" but not the line feed before endstream.
  ASSERT_TRUE(write_flattened_pdf({page("JPEG", 1224, 1584, 612, 792)}, dir / "out.pdf"));
  const std::string expected =
      "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n"
      "1 0 obj\n<< /Type /Pages /Count 1 /Kids [5 0 R] >>\nendobj\n"
      "2 0 obj\n<< /Type /XObject /Subtype /Image /Width 1224 /Height 1584 /ColorSpace /DeviceRGB"
      " /BitsPerComponent 8 /Filter /DCTDecode /Length 4 >>\nstream\nJPEG\nendstream\nendobj\n"
      "3 0 obj\n<< /Length 31 >>\nstream\nq\n612 0 0 792 0 0 cm\n/Img0 Do\nQ\nendstream\nendobj\n"
      "4 0 obj\n<< /XObject << /Img0 2 0 R >> >>\nendobj\n"
      "5 0 obj\n<< /Type /Page /Parent 1 0 R /MediaBox [0 0 612 792] /Contents 3 0 R"
      " /Resources 4 0 R >>\nendobj\n"
      "6 0 obj\n<< /Type /Catalog /Pages 1 0 R >>\nendobj\n"
      "xref\n0 7\n"
      "0000000000 65535 f \n"
      "0000000015 00000 n \n"
      "0000000072 00000 n \n"
      "0000000243 00000 n \n"
      "0000000324 00000 n \n"
      "0000000372 00000 n \n"
      "0000000476 00000 n \n"
      "trailer\n<< /Root 6 0 R /Size 7 >>\nstartxref\n525\n%%EOF\n";
  EXPECT_EQ(read_file(dir / "out.pdf"), expected);
}

TEST(FlattenedPdf, ThreePagesNumberedInInputOrderAndRendered) {
  ScratchDir dir;
  const auto out = dir / "out.pdf";
  ASSERT_TRUE(write_flattened_pdf(
      {real_page(612, 792), real_page(595.2756, 841.8898), real_page(200.5, 100)}, out));
  expect_clean_check(out);

  QPDF pdf;
  pdf.processFile(out.c_str());
  std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  ASSERT_EQ(pages.size(), 3u);
  // With four objects per page, page k (counting from 0) takes objects 2+4k to 5+4k. That gives
  // page objects 5, 9 and 13, image 10 and contents 11 for the third page, and the Catalog at 14.
  EXPECT_EQ(pages[0].getObjectID(), 5);
  EXPECT_EQ(pages[1].getObjectID(), 9);
  EXPECT_EQ(pages[2].getObjectID(), 13);
  EXPECT_EQ(pdf.getRoot().getObjectID(), 14);
  // Fractional page sizes are kept as given in the MediaBox.
  EXPECT_EQ(pages[1].getKey("/MediaBox").unparse(), "[ 0 0 595.2756 841.8898 ]");
  EXPECT_EQ(pages[2].getKey("/Resources").getKey("/XObject").getKey("/Img0").getObjectID(), 10);
  EXPECT_EQ(pages[2].getKey("/Contents").getObjectID(), 11);
  EXPECT_EQ(read_file(out).find("/Kids [5 0 R 9 0 R 13 0 R]") != std::string::npos, true);

  // The 16-pixel image is stretched over the whole page: blue left, red right.
  for (int p = 1; p <= 3; ++p) {
    // At 36 dpi, half of 72 points per inch, a page renders about half as many pixels wide as it
    // has points.
    testing::Raster r = testing::render_page(out, p, 36);
    ASSERT_GT(r.width, 0);
    const double w = p == 1 ? 612 : p == 2 ? 595.2756 : 200.5;
    const double h = p == 1 ? 792 : p == 2 ? 841.8898 : 100;
    EXPECT_NEAR(r.width, w / 2, 1.0);
    const std::uint8_t* left = r.at_point(w * 0.2, h * 0.5, 36);
    const std::uint8_t* right = r.at_point(w * 0.8, h * 0.5, 36);
    ASSERT_TRUE(left && right);
    // Channel 0 is read as red and channel 2 as blue.
    EXPECT_GT(left[2], 150);
    EXPECT_LT(left[0], 80);
    EXPECT_GT(right[0], 150);
    EXPECT_LT(right[2], 80);
  }
}

TEST(FlattenedPdf, ReplacesExistingFileOwnerOnly) {
  ScratchDir dir;
  const auto out = dir / "out.pdf";
  // The existing file is far longer than the new PDF and has mode 0644. Passing the check shows
  // none of its tail remains, and 0600 leaves the new file readable and writable by the owner
  // only.
  testing::write_file(out, std::string(100000, 'x'));
  ::chmod(out.c_str(), 0644);
  ASSERT_TRUE(write_flattened_pdf({real_page(100, 100)}, out));
  expect_clean_check(out);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FlattenedPdf, UnwritablePathReportsOsError) {
  ScratchDir dir;
  Status st = write_flattened_pdf({real_page(100, 100)}, dir / "missing" / "out.pdf");
  ASSERT_FALSE(st);
  // The OS message and errno 2 are part of the expected text.
  EXPECT_EQ(st.error(), "Failed to save flattened PDF: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tarnel
