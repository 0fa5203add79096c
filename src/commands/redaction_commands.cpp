/*
 * Wraps the Database's redaction calls. Each one passes its arguments on, with an optional string
 * turned into an optional view that points into the caller's string, and puts "Database error: "
 * before any storage error.
 */
#include "commands/redaction_commands.hpp"

namespace tarnel {

Result<std::vector<Redaction>> get_redactions(AppState& state, const std::string& document_id) {
  auto r = state.db.list_redactions(document_id);
  if (!r) return fail("Database error: " + r.error());
  return std::move(r).value();
}

Status update_redaction(AppState& state, const std::string& id, const std::string& status,
                        const std::optional<std::string>& replacement) {
  std::optional<std::string_view> text;
  // The view borrows from replacement, which lives until the call returns.
  if (replacement) text = *replacement;
  if (auto r = state.db.set_redaction_status(id, status, text); !r) return fail("Database error: " + r.error());
  return {};
}

Status bulk_approve(AppState& state, const std::string& document_id, const std::optional<std::string>& category) {
  std::optional<std::string_view> text;
  if (category) text = *category;
  if (auto r = state.db.approve_pending_redactions(document_id, text); !r) {
    return fail("Database error: " + r.error());
  }
  return {};
}

}  // namespace tarnel
