#include "document/upload_check.hpp"

#include <cstdio>
#include <string>
#include <unistd.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include "platform/base/fd.hpp"
#include "platform/base/log.hpp"
#include "platform/zip/zip_reader.hpp"

namespace tarnel {

namespace {

constexpr std::string_view kLogTarget = "document::upload";
constexpr std::string_view kMainPart = "word/document.xml";

Status refuse(std::string_view text, std::string_view cause) {
  log_info(kLogTarget, std::string(text) + " (" + std::string(cause) + ")");
  return fail(std::string(text));
}

Status check_pdf(int fd) {
  // qpdf reads through its own stream over a second descriptor of the file.
  const int copy = ::dup(fd);
  if (copy < 0) return refuse(UPLOAD_PDF_UNREADABLE, "dup failed");
  std::FILE* file = ::fdopen(copy, "rb");
  if (file == nullptr) {
    ::close(copy);
    return refuse(UPLOAD_PDF_UNREADABLE, "fdopen failed");
  }
  std::rewind(file);
  std::string refusal;
  std::string cause;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile("upload", file, false);
    (void)pdf.getAllPages();
  } catch (const QPDFExc& e) {
    refusal = e.getErrorCode() == qpdf_e_password ? UPLOAD_PDF_PASSWORD : UPLOAD_PDF_UNREADABLE;
    cause = e.what();
  } catch (const std::exception& e) {
    refusal = UPLOAD_PDF_UNREADABLE;
    cause = e.what();
  }
  std::fclose(file);  // after the QPDF object, which reads through it
  if (!refusal.empty()) return refuse(refusal, cause);
  return {};
}

Status check_docx(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return refuse(UPLOAD_DOCX_UNREADABLE, "seek failed");
  std::string bytes;
  if (Status read = read_to_end(fd, bytes); !read) return refuse(UPLOAD_DOCX_UNREADABLE, read.error());
  auto archive = ZipReader::open(bytes);
  if (!archive) return refuse(UPLOAD_DOCX_UNREADABLE, archive.error());
  // Two parts of one name (part names ignore case): readers would not agree
  // on which one the document is, and the export could redact the other.
  if (auto twice = archive->duplicate_name(true)) {
    return refuse(UPLOAD_DOCX_UNREADABLE, "two entries named " + *twice);
  }
  auto index = archive->locate(kMainPart);
  if (!index) return refuse(UPLOAD_DOCX_UNREADABLE, index.error());
  // Read to its end with its size and checksum checked, nothing of it kept.
  Status whole = archive->read_into(*index, [](std::string_view) -> Status { return {}; });
  if (!whole) return refuse(UPLOAD_DOCX_UNREADABLE, whole.error());
  return {};
}

}  // namespace

Status check_upload_opens(int fd, std::string_view file_type) {
  return file_type == "docx" ? check_docx(fd) : check_pdf(fd);
}

}  // namespace tarnel
