// The review commands over a document's redaction rows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/app_state.hpp"
#include "platform/base/result.hpp"
#include "storage/records.hpp"

namespace tarnel {

Result<std::vector<Redaction>> get_redactions(AppState& state, const std::string& document_id);
// Any status text is stored as sent; the replacement only when given.
Status update_redaction(AppState& state, const std::string& id, const std::string& status,
                        const std::optional<std::string>& replacement);
// Pending rows of the document (of exactly that category when given) become
// "approved".
Status bulk_approve(AppState& state, const std::string& document_id, const std::optional<std::string>& category);

}  // namespace tarnel
