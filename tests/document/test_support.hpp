// Helpers of the document tests: scratch directories, files, external tools
// (qpdf, pdftotext, pdftoppm) and PDF fixtures built with qpdf.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnel::testing {

// A fresh directory, removed with its contents at the end of the scope.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs a shell command line; stdout and stderr are captured.
ToolRun run_tool(const std::string& command);
std::string quoted(const std::filesystem::path& path);

// One rendered page, 8-bit RGB, from pdftoppm at `dpi`.
struct Raster {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  // The pixel whose area holds the PDF point (x, y), y growing upwards.
  const std::uint8_t* at_point(double x, double y, int dpi) const;
};
Raster render_page(const std::filesystem::path& pdf, int page_from_1, int dpi);

// --- fixtures ----------------------------------------------------------------

enum class ContentsForm { Reference, Array, Absent };
enum class ResourcesForm {
  Direct,              // a dictionary inside the page, Font direct
  Reference,           // the page refers to a resource dictionary
  FontReference,       // direct resources whose Font is a reference
  InheritedDirect,     // none on the page; a direct dictionary on its parent
  InheritedReference,  // none on the page; a reference on its parent
};

struct FixturePage {
  std::string text;  // drawn in Helvetica 24 at (72, 700)
  ContentsForm contents = ContentsForm::Reference;
  ResourcesForm resources = ResourcesForm::Direct;
};

// A letter-sized PDF, one page per entry, streams uncompressed.
std::vector<std::uint8_t> make_pdf(const std::vector<FixturePage>& pages);

}  // namespace tarnel::testing
