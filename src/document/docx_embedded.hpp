// Approved texts in what a DOCX package holds that is not its own markup:
// HTML and plain text bodies brought in as alternative chunks, and the
// archives of embedded packages (a chart's workbook, an embedded document).
//
// HTML is read as browsers read it: text between tags, attribute values and
// comments, references expanded (the five XML ones, numeric ones and the
// common Latin-1 and punctuation names); the content of `script` and
// `style` is raw text. Only a piece that holds an approved text is written
// again: its new text escaped (& < > " and every non-ASCII character as a
// numeric reference, so the declared charset does not matter); every other
// byte stays. A plain text chunk is replaced as it stands. A chunk is read
// in UTF-8, in UTF-16 after a byte order mark, or else in Windows-1252 (an
// HTML chunk only when it declares that charset, ISO-8859-1 or none: in
// another, a search could cut a character of several bytes), and written
// back in the same; anything else is left to the caller, and so is a plain
// text chunk whose new text that encoding cannot hold.
//
// An embedded package is rebuilt in memory (an anonymous file that the
// ZIP writer fills), never on disk.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/docx_links.hpp"
#include "platform/base/result.hpp"
#include "platform/zip/zip_writer.hpp"

namespace tarnel {

// The chunk with every stretch replaced, or nothing when none was found or
// the chunk is not UTF-8. `counts` (by replacement) gets each stretch added.
std::optional<std::string> redact_html_chunk(std::string_view html, const DocxLinkSearch& search,
                                             std::vector<std::size_t>& counts);
std::optional<std::string> redact_text_chunk(std::string_view text, const DocxLinkSearch& search,
                                             std::vector<std::size_t>& counts);

// A ZIP archive written to memory.
class MemoryZip {
 public:
  static Result<MemoryZip> create();
  MemoryZip(MemoryZip&& other) noexcept;
  MemoryZip& operator=(MemoryZip&&) = delete;
  ~MemoryZip();

  ZipWriter& writer() { return *writer_; }
  // Finishes the archive and answers its bytes.
  Result<std::string> finish();

 private:
  MemoryZip(int fd, ZipWriter writer);
  int fd_ = -1;
  std::optional<ZipWriter> writer_;
};

}  // namespace tarnel
