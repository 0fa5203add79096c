#include "commands/history_commands.hpp"

namespace tarnel {

Result<std::vector<Document>> get_history(AppState& state, std::int64_t offset, std::int64_t limit) {
  auto r = state.db.list_documents(offset, limit);
  if (!r) return fail("Database error: " + r.error());
  return std::move(r).value();
}

Result<std::vector<Document>> search_history(AppState& state, const std::string& query) {
  auto r = state.db.search_documents(query);
  if (!r) return fail("Database error: " + r.error());
  return std::move(r).value();
}

}  // namespace tarnel
