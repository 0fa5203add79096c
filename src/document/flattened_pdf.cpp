/*
 * Builds the whole PDF in memory as a list of pieces in a Layout, which tracks the running byte
 * offset so that each object's position is known before the file exists. write_flattened_pdf_views
 * lays out the page tree, four objects per page, the catalog, and then the cross-reference table
 * built from the recorded offsets. Only after that does it create the file and write the pieces in
 * order. JPEG data is held as spans into the caller's buffers instead of being copied into a
 * piece.
 */
#include "document/flattened_pdf.hpp"

#include <span>
#include <string>
#include <string_view>

#include "platform/base/output_file.hpp"
#include "document/pdf_syntax.hpp"

namespace tarnel {

namespace {

// The file as a list of pieces: our own text, or a JPEG borrowed from the
// input. Offsets are known before anything is written.
struct Piece {
  std::string text;
  // Used only when text is empty; the writer chooses between the two by that test.
  std::span<const std::uint8_t> borrowed;
};

class Layout {
 public:
  void text(std::string s) {
    offset_ += s.size();
    pieces_.push_back(Piece{std::move(s), {}});
  }
  void borrow(std::span<const std::uint8_t> bytes) {
    offset_ += bytes.size();
    pieces_.push_back(Piece{{}, bytes});
  }
  // Starts object `number` (numbers come in ascending order from 1).
  void begin_object(std::size_t number, std::string head) {
    // Object 0 keeps offset 0 and becomes the free entry of the table.
    offsets_.resize(number + 1, 0);
    offsets_[number] = offset_;
    text(std::to_string(number) + " 0 obj\n" + std::move(head));
  }
  std::uint64_t offset() const { return offset_; }
  const std::vector<std::uint64_t>& offsets() const { return offsets_; }
  const std::vector<Piece>& pieces() const { return pieces_; }

 private:
  std::vector<Piece> pieces_;
  // Starts with a slot for object 0 so that offsets_[n] is object n's offset.
  std::vector<std::uint64_t> offsets_{0};
  std::uint64_t offset_ = 0;
};

std::string ref(std::size_t number) { return std::to_string(number) + " 0 R"; }

std::string page_content(float w, float h) {
  ContentWriter c;
  c.op("q");
  // The matrix w 0 0 h 0 0 maps the image's unit square onto the whole page; for example, a 612 by
  // 792 point page scales the unit square by those amounts.
  c.real(w).real(0).real(0).real(h).real(0).real(0).op("cm");
  c.name("Img0").op("Do");
  c.op("Q");
  return c.take();
}

// Each entry is exactly 20 bytes: the offset zero-padded to 10 digits, the generation 00000, n for
// in use, then a space and a newline. For example, offset 123 gives 0000000123 00000 n.
std::string xref_entry(std::uint64_t offset) {
  std::string digits = std::to_string(offset);
  std::string e(digits.size() < 10 ? 10 - digits.size() : 0, '0');
  e += digits;
  e += " 00000 n \n";
  return e;
}

}  // namespace

Status write_flattened_pdf(const std::vector<DecodedPageImage>& pages,
                           const std::filesystem::path& output) {
  // The views borrow each page's jpeg buffer, which stays alive for the whole call.
  std::vector<PageImageView> views;
  views.reserve(pages.size());
  for (const DecodedPageImage& page : pages) {
    views.push_back(PageImageView{page.jpeg, page.width, page.height, page.page_width, page.page_height});
  }
  return write_flattened_pdf_views(views, output);
}

Status write_flattened_pdf_views(std::span<const PageImageView> pages, const std::filesystem::path& output) {
  const std::size_t n = pages.size();
  Layout out;
  // A comment of high bytes after the header marks the file as binary.
  out.text("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");

  std::string kids;
  for (std::size_t k = 0; k < n; ++k) {
    if (k) kids += ' ';
    // Page k is the last of its four objects, 4k+5, so with n = 2 the kids are 5 0 R and 9 0 R.
    kids += ref(4 * k + 5);
  }
  // Object 1 refers forward to pages not yet laid out; a reference needs only the object number,
  // not its offset.
  out.begin_object(1, "<< /Type /Pages /Count " + std::to_string(n) + " /Kids [" + kids +
                          "] >>\nendobj\n");

  for (std::size_t k = 0; k < n; ++k) {
    const PageImageView& page = pages[k];
    // Page k uses objects base to base+3 for its image, content, resources and page; k = 1 gives
    // 6, 7, 8 and 9.
    const std::size_t base = 4 * k + 2;
    const float w = static_cast<float>(page.page_width);
    const float h = static_cast<float>(page.page_height);

    out.begin_object(base, "<< /Type /XObject /Subtype /Image /Width " +
                               std::to_string(page.width) + " /Height " +
                               std::to_string(page.height) +
                               " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode"
                               " /Length " + std::to_string(page.jpeg.size()) + " >>\nstream\n");
    // Only the span is stored; the bytes are read from the caller's buffer when the file is
    // written.
    out.borrow(page.jpeg);
    out.text("\nendstream\nendobj\n");

    std::string content = page_content(w, h);
    // /Length is the size of the operator text alone, without the newline before endstream.
    out.begin_object(base + 1, "<< /Length " + std::to_string(content.size()) +
                                   " >>\nstream\n" + content + "\nendstream\nendobj\n");

    out.begin_object(base + 2, "<< /XObject << /Img0 " + ref(base) + " >> >>\nendobj\n");

    out.begin_object(base + 3, "<< /Type /Page /Parent 1 0 R /MediaBox [0 0 " +
                                   pdf_real_text(w) + ' ' + pdf_real_text(h) +
                                   "] /Contents " + ref(base + 1) + " /Resources " +
                                   ref(base + 2) + " >>\nendobj\n");
  }

  // The catalog follows the last page's objects: object 10 for n = 2, and object 2 when there are
  // no pages.
  const std::size_t catalog = 4 * n + 2;
  out.begin_object(catalog, "<< /Type /Catalog /Pages 1 0 R >>\nendobj\n");

  // startxref must name the byte where the xref keyword begins, which is the running offset at
  // this point.
  const std::uint64_t xref_at = out.offset();
  const std::size_t size = catalog + 1;
  // Entry 0 heads the free list with generation 65535 and is counted by /Size, so size is catalog
  // + 1.
  std::string xref = "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
  xref.reserve(xref.size() + 20 * size);
  for (std::size_t i = 1; i < size; ++i) xref += xref_entry(out.offsets()[i]);
  xref += "trailer\n<< /Root " + ref(catalog) + " /Size " + std::to_string(size) +
          " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  out.text(std::move(xref));

  auto file = OutputFile::create(output);
  if (!file) return fail("Failed to save flattened PDF: " + file.error());
  // Pieces go out in layout order, so every recorded offset matches where its object lands in the
  // file.
  for (const Piece& piece : out.pieces()) {
    Status st = piece.text.empty() ? file->write(piece.borrowed) : file->write(piece.text);
    if (!st) return fail("Failed to save flattened PDF: " + st.error());
  }
  if (Status st = file->close(); !st) return fail("Failed to save flattened PDF: " + st.error());
  return {};
}

}  // namespace tarnel
