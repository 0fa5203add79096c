// Content controls bound to data, after the export changed their text.
//
// A content control (`sdt`) with a `dataBinding` shows a value from a data
// store (a custom XML item, the document properties) and word processors
// fill it from that store when the file opens, whatever the control's own
// text says. Where the export changed what a bound control holds, the
// binding is dropped, so that the control keeps the replaced text even
// where the store could not be rewritten. Controls the export did not
// touch keep their binding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace tarnel {

// `redacted` is `source` as the export rewrote it (same elements, same
// order). Answers `redacted` without the binding of every bound control
// whose content differs from the source's, or nothing when none does.
// Failure: malformed XML in either.
Result<std::optional<std::string>> drop_changed_bindings(std::string_view source, std::string_view redacted);

}  // namespace tarnel
