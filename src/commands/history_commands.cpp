#include "commands/history_commands.hpp"

#include "commands/files.hpp"

namespace tarnel {

namespace {

// The rows as the history shows them: their files where they are now.
std::vector<Document> located(const AppState& state, std::vector<Document> docs) {
  for (auto& d : docs) d = with_located_files(state.data_dir, std::move(d));
  return docs;
}

}  // namespace

Result<std::vector<Document>> get_history(AppState& state, std::int64_t offset, std::int64_t limit) {
  auto r = state.db.list_documents(offset, limit);
  if (!r) return fail("Database error: " + r.error());
  return located(state, std::move(r).value());
}

Result<std::vector<Document>> search_history(AppState& state, const std::string& query) {
  auto r = state.db.search_documents(query);
  if (!r) return fail("Database error: " + r.error());
  return located(state, std::move(r).value());
}

}  // namespace tarnel
