// Whether an uploaded file opens as the document its extension says, before
// anything of it is stored: a PDF through the PDF library (its page tree
// included), a DOCX by its main part, present and readable whole, in a package whose
// entry names are all distinct (ignoring ASCII case, as part names do). A file
// that fails is refused with a text the interface shows as it stands.
#pragma once

#include <string_view>

#include "platform/base/result.hpp"

namespace tarnel {

inline constexpr std::string_view UPLOAD_PDF_PASSWORD = "This PDF is password-protected";
inline constexpr std::string_view UPLOAD_PDF_UNREADABLE = "This file cannot be read as a PDF. It may be damaged.";
inline constexpr std::string_view UPLOAD_DOCX_UNREADABLE = "This file cannot be read as a DOCX. It may be damaged.";

// `fd` is an open regular file, `file_type` "pdf" or "docx". Reads it from
// its start; leaves its offset anywhere. Fails with one of the texts above.
Status check_upload_opens(int fd, std::string_view file_type);

}  // namespace tarnel
