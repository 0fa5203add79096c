// Inside the storage layer: the connection behind its mutex with its cache
// of prepared statements, and a statement with numbered binding and strict
// column conversion.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "storage/database.hpp"

namespace tarnel {

struct Database::Impl {
  std::mutex mutex;
  sqlite3* db = nullptr;  // used only with `mutex` held
  // Statements prepared once per connection, by their SQL text; each is
  // reset and unbound whenever it is handed back (used with `mutex` held).
  std::map<std::string, sqlite3_stmt*, std::less<>> statements;
  ~Impl();
};

// One statement. A statement of `prepare` is finalised when it goes out of
// scope; one of `cached` goes back to the connection's cache, reset and with
// its bindings cleared, so no read stays open and no bound text is kept.
// Texts are bound without copying (the caller's text outlives the
// statement's steps) and with explicit lengths, so NUL bytes inside a text
// are kept.
class Statement {
 public:
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);
  // The connection's statement for `sql`, prepared on first use. The caller
  // holds the mutex, and uses one statement of a given text at a time.
  static Result<Statement> cached(Database::Impl& impl, std::string_view sql);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  void bind(int index, std::string_view text);
  void bind(int index, std::optional<std::string_view> text);  // absent: NULL
  void bind(int index, std::int64_t number);
  void bind(int index, double number);

  // Runs a write to completion.
  Status run();
  // Steps once: true with a row ready, false when done.
  Result<bool> step();

  // Strict conversions of column `col` of the current row.
  Result<std::string> text(int col) const;
  Result<std::optional<std::string>> optional_text(int col) const;
  Result<std::int32_t> int32(int col) const;
  Result<double> real(int col) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool owned) : db_(db), stmt_(stmt), owned_(owned) {}
  Error wrong_type(int col) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool owned_;
  int bind_error_ = SQLITE_OK;
};

// Steps through every row; the first that does not convert fails the list.
// `expected` rows are made room for at once (a long list then never moves).
template <class T>
Result<std::vector<T>> collect(Statement& s, Result<T> (*convert)(const Statement&), std::size_t expected = 0) {
  std::vector<T> out;
  out.reserve(expected);
  for (;;) {
    auto row = s.step();
    if (!row) return row.take_error();
    if (!*row) return out;
    auto item = convert(s);
    if (!item) return item.take_error();
    out.push_back(std::move(*item));
  }
}

// Inserts (or replaces) a page row; the caller holds the mutex.
Status upsert_page_locked(Database::Impl& impl, std::string_view document_id, std::int32_t page_number,
                          std::string_view raw_text, std::optional<std::string_view> cleaned_text);

// The engine's current error message for the connection.
Error engine_error(sqlite3* db);

// Runs a batch of statements, each in its own implicit transaction.
Status exec_batch(sqlite3* db, const char* sql);

// Runs one statement without values through the cache (BEGIN, SAVEPOINT...).
Status exec_cached(Database::Impl& impl, std::string_view sql);

}  // namespace tarnel
