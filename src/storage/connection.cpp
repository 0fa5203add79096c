/*
 * Wraps SQLite connections and statements: a Statement either owns a handle prepared for one use,
 * finalized when it is destroyed, or borrows one from the connection's cache, which keeps each SQL
 * text's prepared handle for the connection's life and is reset and cleared on destruction so the
 * next borrower starts fresh. Bind calls record only their first failure, reported by the next
 * step(); column readers check the stored type strictly and name the column in their errors.
 */
#include "storage/connection.hpp"

#include <limits>

namespace tarnel {

Database::Impl::~Impl() {
  // Cached statements are finalized before the close, since sqlite3_close_v2 otherwise keeps the
  // connection open until they are gone.
  for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
  if (db != nullptr) sqlite3_close_v2(db);
}

Error engine_error(sqlite3* db) { return fail(sqlite3_errmsg(db)); }

Status exec_batch(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // The engine's message, when given, must be released with sqlite3_free; without one the
    // connection's latest error text is used.
    std::string text = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return fail(std::move(text));
  }
  return {};
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in `sql` is compiled; any text after it is ignored.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    // On failure stmt is normally null, and finalizing null does nothing.
    sqlite3_finalize(stmt);
    return engine_error(db);
  }
  return Statement(db, stmt, true);
}

Result<Statement> Statement::cached(Database::Impl& impl, std::string_view sql) {
  auto found = impl.statements.find(sql);
  // Every Statement taken from the cache shares this one handle and does not own it.
  if (found != impl.statements.end()) return Statement(impl.db, found->second, false);
  sqlite3_stmt* stmt = nullptr;
  // Kept for the connection's life: the engine may plan it for reuse.
  if (sqlite3_prepare_v3(impl.db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return engine_error(impl.db);
  }
  // Stored only after a successful prepare, so a failing text is prepared again on each call.
  impl.statements.emplace(std::string(sql), stmt);
  return Statement(impl.db, stmt, false);
}

Status exec_cached(Database::Impl& impl, std::string_view sql) {
  auto s = Statement::cached(impl, sql);
  if (!s) return s.take_error();
  return s->run();
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), owned_(other.owned_), bind_error_(other.bind_error_) {
  // The moved-from statement then neither finalizes nor resets the handle.
  other.stmt_ = nullptr;
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (owned_) {
    sqlite3_finalize(stmt_);
    return;
  }
  // Resetting and clearing bindings returns a borrowed statement to the cache unbound, so no
  // pointer bound with SQLITE_STATIC outlives this use.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Statement::bind(int index, std::string_view text) {
  // A zero-length text must still be TEXT, not NULL: give it a valid pointer.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_STATIC: the bytes are not copied, so `text` must stay valid until the statement's last
  // step or its destruction.
  const int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8);
  // Only the first bind error is kept; later ones leave it unchanged.
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

void Statement::bind(int index, std::optional<std::string_view> text) {
  if (text) {
    bind(index, *text);
    return;
  }
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

void Statement::bind(int index, std::int64_t number) {
  const int rc = sqlite3_bind_int64(stmt_, index, number);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

void Statement::bind(int index, double number) {
  const int rc = sqlite3_bind_double(stmt_, index, number);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

Status Statement::run() {
  auto r = step();
  if (!r) return r.take_error();
  // Rows are stepped through and discarded until the engine reports it is done.
  while (*r) {
    r = step();
    if (!r) return r.take_error();
  }
  return {};
}

Result<bool> Statement::step() {
  // A bind failure is reported here, before the statement runs, with SQLite's text for its code.
  if (bind_error_ != SQLITE_OK) return fail(sqlite3_errstr(bind_error_));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return engine_error(db_);
}

Error Statement::wrong_type(int col) const {
  // Indexed by SQLite's type codes 1 to 5; any other code maps to the empty name.
  static const char* const TYPES[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
  const int type = sqlite3_column_type(stmt_, col);
  const char* name = sqlite3_column_name(stmt_, col);
  return fail(std::string("Invalid column type ") + TYPES[type >= 1 && type <= 5 ? type : 0] +
              " at index: " + std::to_string(col) + ", name: " + (name != nullptr ? name : "?"));
}

Result<std::string> Statement::text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return wrong_type(col);
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // Asked after sqlite3_column_text, so the count is of that UTF-8 text; an empty value may come
  // back as a null pointer, read as "".
  const int len = sqlite3_column_bytes(stmt_, col);
  return std::string(data != nullptr ? data : "", static_cast<std::size_t>(len));
}

Result<std::optional<std::string>> Statement::optional_text(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<std::string>{};
  auto t = text(col);
  if (!t) return t.take_error();
  return std::optional<std::string>{std::move(*t)};
}

Result<std::int32_t> Statement::int32(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return wrong_type(col);
  const sqlite3_int64 v = sqlite3_column_int64(stmt_, col);
  // A value such as 3000000000 is refused rather than narrowed.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    const char* name = sqlite3_column_name(stmt_, col);
    return fail("Integer " + std::to_string(v) + " out of range at index: " + std::to_string(col) +
                ", name: " + (name != nullptr ? name : "?"));
  }
  return static_cast<std::int32_t>(v);
}

Result<double> Statement::real(int col) const {
  const int type = sqlite3_column_type(stmt_, col);
  if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, col);
  // An integer column is converted to double; text, blob and null are refused.
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, col));
  return wrong_type(col);
}

}  // namespace tarnel
