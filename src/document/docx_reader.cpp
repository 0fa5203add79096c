#include "document/docx_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/fd.hpp"
#include "platform/base/os_error.hpp"
#include "platform/unicode/utf8.hpp"
#include "document/docx_text.hpp"
#include "platform/xml/xml_tokenizer.hpp"
#include "platform/zip/zip_reader.hpp"

namespace tarnel {
namespace {

constexpr std::string_view kMainPart = "word/document.xml";

}  // namespace

Status docx_text_in_place(std::string& xml) {
  // The text is never longer than the markup it comes from, and the walker
  // reads nothing before its last event: the text is written over the part
  // from its start.
  DocxTextWalker walker(xml);
  std::size_t w = 0;
  for (;;) {
    auto event = walker.next();
    if (!event) return fail("XML parse error: " + event.error());
    switch (event->kind) {
      case DocxTextKind::Piece: {
        // A reference that is not one of the five predefined entities or a
        // character reference is an error wherever it stands, as for the
        // export, which searches the same character data.
        if (event->stream == DocxStream::Shown) {
          auto n = xml_unescape_to(event->text, xml.data() + w, event->offset);
          if (!n) return fail("XML parse error: " + n.error());
          w += *n;
        } else if (Status s = xml_check_references(event->text, event->offset); !s) {
          return fail("XML parse error: " + s.error());
        }
        break;
      }
      case DocxTextKind::Char:
        if (event->stream == DocxStream::Shown) xml[w++] = event->ch;
        break;
      case DocxTextKind::Loose:
        if (Status s = xml_check_references(event->text, event->offset); !s) {
          return fail("XML parse error: " + s.error());
        }
        break;
      case DocxTextKind::CData:
        break;
      case DocxTextKind::End:
        xml.resize(w);
        return {};
    }
  }
}

Result<std::string> docx_xml_text(std::string_view xml) {
  std::string text(xml);
  if (Status s = docx_text_in_place(text); !s) return fail(s.error());
  return text;
}

Result<std::vector<PageText>> read_docx_text(const std::filesystem::path& path, DocxJobGate* gate) {
  // Non-blocking so that a FIFO in place of the file cannot hang the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail("Failed to open DOCX: " + last_os_error_text());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::string text = last_os_error_text();
    ::close(fd);
    return fail("Failed to open DOCX: " + text);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("Failed to open DOCX: not a regular file");
  }
  // The archive is read from the file: its directory and the main part
  // come into memory, not the rest of the package.
  auto archive = ZipReader::open_file(fd);
  ::close(fd);
  if (!archive) return fail("Failed to read DOCX zip: " + archive.error());

  DocxJobGate::Slot slot;
  std::string xml;
  {
    auto index = archive->locate(kMainPart);
    if (!index) return fail("Failed to find document.xml: " + index.error());
    auto entry = archive->open_entry(*index);
    if (!entry) return fail("Failed to find document.xml: " + entry.error());
    if (gate) slot = gate->enter(entry->size);
    auto part = archive->read(*index);
    if (!part) return fail("Failed to read document.xml: " + part.error());
    xml = std::move(*part);
  }
  if (!is_valid_utf8(xml)) return fail("Failed to read document.xml: stream did not contain valid UTF-8");

  if (Status s = docx_text_in_place(xml); !s) return fail(s.error());
  std::vector<PageText> pages;
  pages.push_back(PageText{std::move(xml), 0});
  return pages;
}

}  // namespace tarnel
