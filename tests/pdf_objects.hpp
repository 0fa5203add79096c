// PDFs written by hand for tests: objects numbered from 1 (the catalog
// first), with their cross-reference table.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::testing {

inline std::string pdf_of(const std::vector<std::string>& objects, std::string_view header = "%PDF-1.5\n") {
  std::string out(header);
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A PDF whose page tree is a chain of `levels` /Pages nodes above one page.
inline std::string page_chain_pdf(std::size_t levels) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
  for (std::size_t i = 0; i < levels; ++i) {
    objects.push_back("<< /Type /Pages /Count 1 /Kids [" + std::to_string(objects.size() + 2) + " 0 R] >>");
  }
  objects.push_back("<< /Type /Page /MediaBox [0 0 612 792] >>");
  return pdf_of(objects);
}

}  // namespace tarnel::testing
