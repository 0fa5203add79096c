#include "document/upload_check.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include "document/docx_reader.hpp"
#include "platform/base/log.hpp"
#include "platform/unicode/utf8.hpp"
#include "platform/zip/zip_reader.hpp"

namespace tarnel {

namespace {

constexpr std::string_view kLogTarget = "document::upload";
constexpr std::string_view kMainPart = "word/document.xml";

Status refuse(std::string_view text, std::string_view cause) {
  log_info(kLogTarget, std::string(text) + " (" + std::string(cause) + ")");
  return fail(std::string(text));
}

// Walks the page tree from the catalog's /Pages without recursion, before
// the library's own walk, which recurses once per level and copies each
// page named twice: a tree deeper or larger than the bounds, one that names
// pages again too often, or one whose inner node is reached twice (a loop,
// or two parents), is refused. The rest (what a page must be) is left to
// the library.
std::optional<std::string> page_tree_fault(QPDF& pdf) {
  const std::string too_many = "more than " + std::to_string(kMaxPageTreeNodes) + " page tree nodes";
  std::vector<std::pair<QPDFObjectHandle, std::size_t>> open{{pdf.getRoot().getKey("/Pages"), 1}};
  std::set<QPDFObjGen> seen;
  std::uint64_t nodes = 0;
  std::uint64_t repeated = 0;
  while (!open.empty()) {
    auto [node, depth] = std::move(open.back());
    open.pop_back();
    if (++nodes > kMaxPageTreeNodes) return too_many;
    const bool again = node.isIndirect() && !seen.insert(node.getObjGen()).second;
    QPDFObjectHandle kids = node.isDictionary() ? node.getKey("/Kids") : QPDFObjectHandle();
    if (!kids.isArray()) {  // a page
      if (again && ++repeated > kMaxRepeatedPages) {
        return "more than " + std::to_string(kMaxRepeatedPages) + " pages named again";
      }
      continue;
    }
    if (again) return "page tree node reached twice";
    if (depth > kMaxPageTreeDepth) return "page tree deeper than " + std::to_string(kMaxPageTreeDepth);
    const int n = kids.getArrayNItems();
    if (static_cast<std::uint64_t>(n) > kMaxPageTreeNodes - nodes) return too_many;
    for (int i = n - 1; i >= 0; --i) open.emplace_back(kids.getArrayItem(i), depth + 1);
  }
  return std::nullopt;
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
    if (auto fault = page_tree_fault(pdf)) {
      refusal = UPLOAD_PDF_UNREADABLE;
      cause = *fault;
    } else {
      (void)pdf.getAllPages();
    }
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

Status check_docx(int fd, DocxJobGate* gate) {
  // The archive is read from the file: only its directory and the main part
  // come into memory, whatever else it holds.
  auto archive = ZipReader::open_file(fd);
  if (!archive) return refuse(UPLOAD_DOCX_UNREADABLE, archive.error());
  // Two parts of one name (part names ignore case): readers would not agree
  // on which one the document is, and the export could redact the other.
  if (auto twice = archive->duplicate_name(true)) {
    return refuse(UPLOAD_DOCX_UNREADABLE, "two entries named " + *twice);
  }
  auto index = archive->locate(kMainPart);
  if (!index) return refuse(UPLOAD_DOCX_UNREADABLE, index.error());
  auto entry = archive->open_entry(*index);
  if (!entry) return refuse(UPLOAD_DOCX_UNREADABLE, entry.error());
  // The main part is read whole, its size and checksum checked, and its
  // text taken as the review will take it: a part the review could not
  // read is refused now rather than after it is stored.
  DocxJobGate::Slot slot;
  if (gate) slot = gate->enter(entry->size);
  auto part = archive->read(*index);
  if (!part) return refuse(UPLOAD_DOCX_UNREADABLE, part.error());
  if (!is_valid_utf8(*part)) return refuse(UPLOAD_DOCX_UNREADABLE, "main part is not UTF-8");
  if (Status text = docx_text_in_place(*part); !text) return refuse(UPLOAD_DOCX_UNREADABLE, text.error());
  return {};
}

}  // namespace

Status check_upload_opens(int fd, std::string_view file_type, DocxJobGate* gate) {
  return file_type == "docx" ? check_docx(fd, gate) : check_pdf(fd);
}

}  // namespace tarnel
