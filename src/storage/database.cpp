#include "storage/database.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "storage/connection.hpp"

namespace tarnel {

const char* const SCHEMA_SQL = R"sql(
CREATE TABLE IF NOT EXISTS documents (
    id TEXT PRIMARY KEY,
    filename TEXT NOT NULL,
    file_type TEXT NOT NULL,
    file_hash TEXT NOT NULL,
    page_count INTEGER,
    original_path TEXT NOT NULL,
    clean_path TEXT,
    status TEXT NOT NULL,
    pii_count INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    completed_at TEXT
);

CREATE TABLE IF NOT EXISTS redactions (
    id TEXT PRIMARY KEY,
    document_id TEXT REFERENCES documents(id),
    page INTEGER NOT NULL,
    start_offset INTEGER NOT NULL,
    end_offset INTEGER NOT NULL,
    original_text TEXT NOT NULL,
    replacement TEXT NOT NULL,
    category TEXT NOT NULL,
    detection_layer TEXT NOT NULL,
    confidence REAL NOT NULL,
    status TEXT NOT NULL,
    reviewed_at TEXT
);

CREATE TABLE IF NOT EXISTS entities (
    id TEXT PRIMARY KEY,
    document_id TEXT REFERENCES documents(id),
    original_text TEXT NOT NULL,
    normalized_text TEXT NOT NULL,
    category TEXT NOT NULL,
    page INTEGER NOT NULL,
    start_offset INTEGER NOT NULL,
    end_offset INTEGER NOT NULL,
    confidence REAL NOT NULL,
    detection_layer TEXT NOT NULL,
    created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_entities_normalized ON entities(normalized_text);
CREATE INDEX IF NOT EXISTS idx_entities_category ON entities(category);
CREATE INDEX IF NOT EXISTS idx_entities_document ON entities(document_id);

CREATE TABLE IF NOT EXISTS document_pages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    document_id TEXT REFERENCES documents(id),
    page_number INTEGER NOT NULL,
    raw_text TEXT NOT NULL,
    cleaned_text TEXT,
    created_at TEXT NOT NULL,
    UNIQUE(document_id, page_number)
);

CREATE TABLE IF NOT EXISTS audit_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    document_id TEXT,
    action TEXT NOT NULL,
    details TEXT,
    created_at TEXT NOT NULL
);
)sql";

const char* const RESET_SQL = R"sql(
DELETE FROM entities;
DELETE FROM document_pages;
DELETE FROM redactions;
DELETE FROM documents;
DELETE FROM audit_log;
)sql";

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    const unsigned char c = p[i];
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c == 0xE0) {
      need = 2, lo = 0xA0;
    } else if (c == 0xED) {
      need = 2, hi = 0x9F;
    } else if (c >= 0xE1 && c <= 0xEF) {
      need = 2;
    } else if (c == 0xF0) {
      need = 3, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      need = 3;
    } else if (c == 0xF4) {
      need = 3, hi = 0x8F;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= need; ++k) {
      if (i + k >= s.size() || p[i + k] < lo || p[i + k] > hi) return false;
      lo = 0x80, hi = 0xBF;
    }
    i += need + 1;
  }
  return true;
}

// The database holds personal data: a file we create is made readable by
// the user alone before the engine opens it. The engine gives its journal
// and WAL files the mode of the database file. URI names and in-memory
// databases are left to the engine.
void create_private_file(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  // Any failure here (the file exists, no directory, no permission) is left
  // to the engine, which reports it in its own words.
}

}  // namespace

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

Result<Database> open_database(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail("Invalid database path: it holds a NUL character");
  if (!valid_utf8(path)) return fail("Invalid database path: it is not valid Unicode");
  create_private_file(path);

  auto impl = std::make_unique<Database::Impl>();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &impl->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error error = impl->db != nullptr ? engine_error(impl->db) : fail(sqlite3_errstr(rc));
    return error;  // impl closes the handle
  }
  sqlite3_extended_result_codes(impl->db, 1);
  sqlite3_busy_timeout(impl->db, 5000);

  // A stock engine starts with foreign keys off; switch them on and read the
  // setting back, since the pragma is silently ignored inside a transaction
  // or by an engine built without them.
  if (auto st = exec_batch(impl->db, "PRAGMA foreign_keys = ON;"); !st) return st.take_error();
  {
    auto stmt = Statement::prepare(impl->db, "PRAGMA foreign_keys");
    if (!stmt) return stmt.take_error();
    auto row = stmt->step();
    if (!row) return row.take_error();
    auto on = *row ? stmt->int32(0) : Result<std::int32_t>(fail("no row"));
    if (!on.ok() || *on != 1) return fail("Foreign key enforcement could not be switched on");
  }

  Database database(std::move(impl));
  {
    std::lock_guard lock(database.impl_->mutex);
    if (auto st = exec_batch(database.impl_->db, SCHEMA_SQL); !st) return st.take_error();
  }
  return database;
}

void Database::set_busy_timeout(int milliseconds) const {
  std::lock_guard lock(impl_->mutex);
  sqlite3_busy_timeout(impl_->db, milliseconds);
}

Status Database::clear_all_tables() const {
  std::lock_guard lock(impl_->mutex);
  // One transaction: a reset the database refuses part-way keeps every row.
  if (auto st = exec_batch(impl_->db, "BEGIN IMMEDIATE"); !st) return st;
  for (const char* batch : {RESET_SQL, "COMMIT"}) {
    if (auto st = exec_batch(impl_->db, batch); !st) {
      (void)exec_batch(impl_->db, "ROLLBACK");
      return st;
    }
  }
  return {};
}

}  // namespace tarnel
