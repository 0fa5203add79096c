/*
 * Gives the document tests throwaway directories, whole-file reads and writes, shell command runs
 * and PDF fixtures. A ScratchDir builds its name from two random draws under the system temp
 * directory and deletes its whole tree when it goes out of scope. run_tool and render_page each
 * keep their stderr file or rendered image in such a directory, so nothing they write outlives the
 * call. render_page runs pdftoppm through run_tool and parses the PPM it writes into a Raster,
 * whose at_point maps PDF points to pixels. make_pdf builds a letter-size document in memory with
 * qpdf, one page per FixturePage.
 */
#include "test_support.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

namespace fs = std::filesystem;

namespace tarnel::testing {

ScratchDir::ScratchDir() {
  std::random_device rd;
  // Two random draws are concatenated into the name, so tests that run at the same time do not
  // share a directory.
  path_ = fs::temp_directory_path() / ("tarnel-doc-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Owner rwx is added back to the top directory before removal, in case a test left it read-only.
  // The error_code overloads keep the destructor from throwing, and failures are ignored.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // The whole stream is copied, so binary content with NUL bytes survives; when nothing can be
  // read the result is an empty string.
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

ToolRun run_tool(const std::string& command) {
  ScratchDir dir;
  const fs::path err = dir / "stderr";
  ToolRun run;
  // stderr goes to a file in a scratch directory, so the pipe carries only stdout and the two
  // outputs stay apart.
  FILE* p = ::popen((command + " 2>" + quoted(err)).c_str(), "r");
  // When popen fails, status stays -1 and both outputs stay empty.
  if (!p) return run;
  std::array<char, 65536> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) run.out.append(buf.data(), n);
  int st = ::pclose(p);
  // A command killed by a signal reports -1, the same as a failed popen.
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  run.err = read_file(err);
  return run;
}

const std::uint8_t* Raster::at_point(double x, double y, int dpi) const {
  // PDF units are 1/72 inch, so x = 72 at 144 dpi gives px = 144. PDF y grows upwards and rows
  // grow downwards: y = 700 at 72 dpi on a 792-row image gives row 792 - 1 - 700 = 91.
  int px = static_cast<int>(x * dpi / 72.0);
  int py = height - 1 - static_cast<int>(y * dpi / 72.0);
  // Points off the page give nullptr, never a clamped pixel.
  if (px < 0 || py < 0 || px >= width || py >= height) return nullptr;
  return &rgb[(static_cast<std::size_t>(py) * width + px) * 3];
}

Raster render_page(const fs::path& pdf, int page, int dpi) {
  ScratchDir dir;
  const std::string p = std::to_string(page);
  // The first and last page are the same, and -singlefile makes pdftoppm write page.ppm with no
  // page-number suffix, which is the name read below.
  ToolRun r = run_tool("pdftoppm -r " + std::to_string(dpi) + " -f " + p + " -l " + p +
                       " -singlefile " + quoted(pdf) + " " + quoted(dir / "page"));
  Raster out;
  if (r.status != 0) return out;
  std::string ppm = read_file(dir / "page.ppm");
  std::istringstream in(ppm);
  std::string magic;
  int maxval = 0;
  in >> magic >> out.width >> out.height >> maxval;
  // The header ends with one whitespace byte; consuming it leaves tellg at the first pixel byte.
  in.get();
  // Only binary P6 with 8-bit samples is parsed. Anything else gives an empty Raster of width 0.
  if (magic != "P6" || maxval != 255) return Raster{};
  out.rgb.assign(ppm.begin() + in.tellg(), ppm.end());
  // A short or long pixel block also gives an empty Raster, so callers need only check width.
  if (out.rgb.size() != static_cast<std::size_t>(out.width) * out.height * 3) return Raster{};
  return out;
}

namespace {

QPDFObjectHandle name(const char* n) { return QPDFObjectHandle::newName(n); }

}  // namespace

// One indirect Helvetica font object is shared by every page. Each page dictionary is made
// indirect after its /Parent is set, and an empty list yields a tree with no kids and Count 0.
std::vector<std::uint8_t> make_pdf(const std::vector<FixturePage>& pages) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle helvetica = QPDFObjectHandle::newDictionary();
  helvetica.replaceKey("/Type", name("/Font"));
  helvetica.replaceKey("/Subtype", name("/Type1"));
  helvetica.replaceKey("/BaseFont", name("/Helvetica"));
  helvetica = pdf.makeIndirectObject(helvetica);

  // Each call returns a new dictionary, so only the font object is shared between pages and forms.
  auto fonts = [&] {
    QPDFObjectHandle f = QPDFObjectHandle::newDictionary();
    f.replaceKey("/F1", helvetica);
    return f;
  };
  auto resources = [&] {
    QPDFObjectHandle r = QPDFObjectHandle::newDictionary();
    r.replaceKey("/Font", fonts());
    return r;
  };

  QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
  QPDFObjectHandle kids = QPDFObjectHandle::newArray();
  for (const FixturePage& fp : pages) {
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", name("/Page"));
    page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 612 792]"));

    // In the Array form, the text object's opening (BT, font, position) and its closing (Tj, ET)
    // sit in two separate streams.
    const std::string head = "BT /F1 24 Tf 72 700 Td";
    const std::string tail = "(" + fp.text + ") Tj ET";
    switch (fp.contents) {
      case ContentsForm::Reference:
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, head + "\n" + tail + "\n"));
        break;
      case ContentsForm::Array: {
        QPDFObjectHandle arr = QPDFObjectHandle::newArray();
        arr.appendItem(QPDFObjectHandle::newStream(&pdf, head + "\n"));
        arr.appendItem(QPDFObjectHandle::newStream(&pdf, tail + "\n"));
        page.replaceKey("/Contents", arr);
        break;
      }
      // The page gets no /Contents key at all.
      case ContentsForm::Absent:
        break;
    }

    QPDFObjectHandle parent = root;
    switch (fp.resources) {
      case ResourcesForm::Direct:
        page.replaceKey("/Resources", resources());
        break;
      case ResourcesForm::Reference:
        page.replaceKey("/Resources", pdf.makeIndirectObject(resources()));
        break;
      case ResourcesForm::FontReference: {
        QPDFObjectHandle r = QPDFObjectHandle::newDictionary();
        r.replaceKey("/Font", pdf.makeIndirectObject(fonts()));
        page.replaceKey("/Resources", r);
        break;
      }
      case ResourcesForm::InheritedDirect:
      case ResourcesForm::InheritedReference: {
        // root -> middle node holding the resources -> page
        QPDFObjectHandle mid = QPDFObjectHandle::newDictionary();
        mid.replaceKey("/Type", name("/Pages"));
        mid.replaceKey("/Count", QPDFObjectHandle::newInteger(1));
        mid.replaceKey("/Parent", root);
        mid.replaceKey("/Resources", fp.resources == ResourcesForm::InheritedDirect
                                         ? resources()
                                         : pdf.makeIndirectObject(resources()));
        mid = pdf.makeIndirectObject(mid);
        parent = mid;
        break;
      }
    }
    page.replaceKey("/Parent", parent);
    page = pdf.makeIndirectObject(page);
    // Object ids tell whether the page hangs directly under root or under its own middle node. In
    // the second case the middle node takes the page as its only kid and goes into root's kids in
    // its place.
    if (parent.getObjGen() == root.getObjGen()) {
      kids.appendItem(page);
    } else {
      QPDFObjectHandle mid_kids = QPDFObjectHandle::newArray();
      mid_kids.appendItem(page);
      parent.replaceKey("/Kids", mid_kids);
      kids.appendItem(parent);
    }
  }
  root.replaceKey("/Kids", kids);
  // Count is the number of pages: each middle node adds one kid here but holds exactly one page.
  root.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(pages.size())));

  QPDFWriter w(pdf);
  w.setOutputMemory();
  // With streams left uncompressed, the page text appears as written in the output bytes.
  w.setCompressStreams(false);
  w.write();
  std::shared_ptr<Buffer> b = w.getBufferSharedPointer();
  return std::vector<std::uint8_t>(b->getBuffer(), b->getBuffer() + b->getSize());
}

}  // namespace tarnel::testing
