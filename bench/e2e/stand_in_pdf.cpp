/*
 * Builds a small PDF as plain text, with a catalog, a page tree, one Helvetica font shared by
 * every page, and for each page a page object plus a content stream that draws one string of 2,900
 * letters. Objects are numbered by their place in a list. Their byte offsets are recorded as they
 * are written, so the cross-reference table and the trailer can point at them.
 */
#include "stand_in_pdf.hpp"

#include <cstdio>
#include <vector>

namespace tarnel_bench {

std::string stand_in_pdf(int pages) {
  if (pages < 1) pages = 1;
  const std::string body = "BT /F1 10 Tf 54 750 Td (" + std::string(2900, 'x') + ") Tj ET";
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    // Page i is object 4+2i and its contents are 5+2i, which matches the push order below. For
    // example, i = 1 gives objects 6 and 7.
    kids += (i ? " " : "") + std::to_string(4 + 2 * i) + " 0 R";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream");
  }
  // Slot 1 stays empty until the loop has collected every page reference for /Kids.
  objects[1] = "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>";
  std::string pdf = "%PDF-1.5\n";
  std::vector<std::size_t> offsets;
  for (std::size_t k = 0; k < objects.size(); ++k) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The count is one more than the number of objects, because entry 0 is the free-list head
  // written on this same line.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // Each entry is exactly 20 bytes, with a zero-padded 10-digit offset, as the table's fixed
    // layout needs.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace tarnel_bench
