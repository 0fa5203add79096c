// Upload intake: the one routine behind both upload commands. It accepts a
// PDF or DOCX file by the extension of its path, when the file opens as
// that kind of document (nothing is stored otherwise), keeps a byte-identical copy
// as documents/{id}.enc under the application-data directory, records the
// documents row and an "upload" audit entry, and answers the new id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "document/docx_jobs.hpp"
#include "platform/base/result.hpp"
#include "storage/database.hpp"

namespace tarnel {

// The document type of a path by its extension, lower-cased: "pdf" or
// "docx", or none. "/" and "\" both separate components; empty and "."
// components are skipped; a last component "..", "." or a drive ("C:") is no
// file name. The extension follows the name's last "."; a name whose only
// "." is its first character (".pdf") has none.
std::optional<std::string> upload_file_type(std::string_view path);

// "Database error: {engine's text}".
std::string upload_db_error(std::string db_error);

// Steps, stopping at the first failure:
//   type check    "Unsupported file type. Please upload a PDF or DOCX."
//   new UUID v4 id
//   read          "Failed to read file: {}" (also for a source that is not a
//                 regular file, such as a FIFO or a device)
//   opens         the refusals of check_upload_opens (upload_check.hpp):
//                 a PDF the PDF library cannot open, that asks for a
//                 password or whose page tree is out of bounds, a DOCX
//                 without a readable, well-formed main part
//   hash
//   documents dir "Failed to create storage dir: {}"
//   copy          "Failed to copy file: {}"
//   row           "Database error: {}" (the copy stays on disk)
//   audit entry   its failure is ignored
// The copy and the directories this creates are readable by the user alone.
// `data_dir` and `db` are the application state's.
// A heavy DOCX main part waits for a slot of `docx_gate`, when given.
Result<std::string> store_upload(const std::filesystem::path& source, std::string_view filename,
                                 std::int32_t page_count, const std::filesystem::path& data_dir,
                                 const Database& db, DocxJobGate* docx_gate = nullptr);

}  // namespace tarnel
