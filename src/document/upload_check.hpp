// Whether an uploaded file opens as the document its extension says, before
// anything of it is stored: a PDF through the PDF library (its page tree
// included, within the bounds below), a DOCX by its main part, present,
// readable whole and read as the review reads its text (well-formed UTF-8
// XML), in a package whose entry names are all distinct (ignoring ASCII
// case, as part names do). A DOCX is read from the file, entry by entry:
// only the main part is held in memory. A file that fails is refused with a
// text the interface shows as it stands.
#pragma once

#include <cstdint>
#include <string_view>

#include "document/docx_jobs.hpp"
#include "platform/base/result.hpp"

namespace tarnel {

inline constexpr std::string_view UPLOAD_PDF_PASSWORD = "This PDF is password-protected";
inline constexpr std::string_view UPLOAD_PDF_UNREADABLE = "This file cannot be read as a PDF. It may be damaged.";
inline constexpr std::string_view UPLOAD_DOCX_UNREADABLE = "This file cannot be read as a DOCX. It may be damaged.";

// Page trees are walked before the PDF library walks them, which it does by
// recursion, one call per level, and by copying each page named a second
// time (some kilobytes each). Real trees are a few levels deep (writers give
// each node tens of kids) and name each page once; a deeper tree, one of
// more nodes than any document has pages, or one naming pages again more
// often than a damaged file might is refused. The depth stays far below
// what the library's recursion takes on a worker thread's stack (a chain of
// 20,000 levels still passed).
inline constexpr std::size_t kMaxPageTreeDepth = 1024;
inline constexpr std::uint64_t kMaxPageTreeNodes = 100000;
inline constexpr std::uint64_t kMaxRepeatedPages = 1000;

// `fd` is an open regular file, `file_type` "pdf" or "docx". Reads it from
// its start; leaves its offset anywhere. A DOCX main part of a heavy size
// waits for a slot of `gate`, when given. Fails with one of the texts above.
Status check_upload_opens(int fd, std::string_view file_type, DocxJobGate* gate = nullptr);

}  // namespace tarnel
