// The storage layer: one SQLite connection to tarnel.db behind one mutex.
//
// Every operation locks the mutex for its whole body (clock reading,
// stepping, row conversion), takes its statement from the connection's cache
// (prepared on first use), binds every value by number (no request text ever
// becomes SQL), and
// returns its result or the engine's error message, e.g.
// "FOREIGN KEY constraint failed". Writes drop their count of changed rows:
// an update or delete that matches nothing succeeds. A read converts every
// row strictly; the first row that does not convert fails the whole read
// with a message naming the column. Times stored are storage timestamps
// (platform/base/timestamp.hpp) taken inside the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "storage/records.hpp"

namespace tarnel {

// The schema batch: five tables and three indexes, each IF NOT EXISTS.
extern const char* const SCHEMA_SQL;
// The batch of clear_all_tables: children before documents.
extern const char* const RESET_SQL;

// A finding of one scanned page, as insert_redaction and insert_entity take it.
struct ScannedFinding {
  std::string redaction_id;
  std::string entity_id;
  std::int32_t page = 0;
  std::int32_t start_offset = 0;
  std::int32_t end_offset = 0;
  std::string original_text;
  std::string normalized_text;
  std::string replacement;
  std::string category;
  std::string detection_layer;
  double confidence = 0.0;
};

// Everything one scanned page stores: the page row (with its cleaned text
// when given) and one redaction and one entity row per finding.
struct PageScan {
  std::string document_id;
  std::int32_t page_number = 0;
  std::string raw_text;
  std::optional<std::string> cleaned_text;
  std::vector<ScannedFinding> findings;
};

// Which page a page row is of, without its texts.
struct PageKey {
  std::string document_id;
  std::int32_t page_number = 0;
};

// Which part of store_page_scan failed.
enum class PageScanStep { None, PageText, Redaction, Entity };

// How store_page_scans went: how many pages from the front of the group are
// stored, and which part of the first page not stored failed.
struct PageGroupOutcome {
  std::size_t stored = 0;
  PageScanStep failed_step = PageScanStep::None;
  // The stop token ended the group: nothing of the page being written
  // stays (see store_page_scans).
  bool stopped = false;
};

class Database {
 public:
  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  // How long an operation waits for another connection's lock before it
  // fails with "database is locked" (5000 ms from open_database).
  void set_busy_timeout(int milliseconds) const;

  // Empties all five tables (AUTOINCREMENT counters are kept) in one
  // transaction: a failure leaves every row there.
  Status clear_all_tables() const;

  // documents and document_pages.
  Status insert_document(std::string_view id, std::string_view filename, std::string_view file_type,
                         std::string_view file_hash, std::int32_t page_count, std::string_view original_path) const;
  Result<std::optional<Document>> find_document(std::string_view id) const;
  // Newest first (created_at descending); the engine's LIMIT/OFFSET rules:
  // a negative limit means no limit, a negative offset counts as 0.
  Result<std::vector<Document>> list_documents(std::int64_t offset, std::int64_t limit) const;
  // File names LIKE "%query%" (no escape: "%" and "_" stay wildcards, ASCII
  // letters match either case), newest first, at most 50.
  Result<std::vector<Document>> search_documents(std::string_view query) const;
  Status update_document_status(std::string_view id, std::string_view status, std::int32_t pii_count) const;
  Status update_page_count(std::string_view id, std::int32_t page_count) const;
  // Also sets status "complete" and completed_at.
  Status set_clean_path(std::string_view id, std::string_view clean_path) const;
  // Entities, page rows, redactions, then the document row, in one
  // transaction; audit entries stay. A failure leaves every row there.
  Status delete_document_rows(std::string_view id) const;
  // Inserts the page row, replacing any row of the same page whole.
  Status upsert_page_text(std::string_view document_id, std::int32_t page_number, std::string_view raw_text) const;
  Status set_cleaned_text(std::string_view document_id, std::int32_t page_number,
                          std::string_view cleaned_text) const;
  Result<std::vector<DocumentPage>> list_pages(std::string_view document_id) const;
  // The key of every page row of every document, and nothing of its text:
  // the start-up sweep's question, cheap on a database of any size.
  Result<std::vector<PageKey>> list_page_keys() const;

  // redactions, entities, audit_log.
  // A new row with status "pending" and no reviewed_at.
  Status insert_redaction(std::string_view id, std::string_view document_id, std::int32_t page,
                          std::int32_t start_offset, std::int32_t end_offset, std::string_view original_text,
                          std::string_view replacement, std::string_view category, std::string_view detection_layer,
                          double confidence) const;
  // Ordered by page, then start_offset.
  Result<std::vector<Redaction>> list_redactions(std::string_view document_id) const;
  // Stores the status as given and stamps reviewed_at; the replacement only
  // when one is given.
  Status set_redaction_status(std::string_view id, std::string_view status,
                              std::optional<std::string_view> replacement) const;
  // Pending rows of the document (of that exact category when given) become
  // "approved" with reviewed_at stamped.
  Status approve_pending_redactions(std::string_view document_id, std::optional<std::string_view> category) const;
  Status insert_entity(std::string_view id, std::string_view document_id, std::string_view original_text,
                       std::string_view normalized_text, std::string_view category, std::int32_t page,
                       std::int32_t start_offset, std::int32_t end_offset, double confidence,
                       std::string_view detection_layer) const;
  // Ordered by page, then start_offset.
  Result<std::vector<Entity>> list_entities(std::string_view document_id) const;
  // Groups of (normalized_text, category) over all documents, most
  // occurrences first.
  Result<std::vector<EntitySummary>> summarize_entities() const;
  Status insert_audit_entry(std::optional<std::string_view> document_id, std::string_view action,
                            std::optional<std::string_view> details) const;

  // Stores one scanned page in a single transaction under one lock: the page
  // row as upsert_page_text (and set_cleaned_text when a cleaned text is
  // given) would, then for each finding in order the redaction row and the
  // entity row as insert_redaction and insert_entity would. On failure
  // nothing of the page is stored, the engine's error is returned and
  // `failed_step` (when given) names the part that failed.
  Status store_page_scan(const PageScan& scan, PageScanStep* failed_step = nullptr) const;

  // Stores a group of scanned pages of one document in one transaction
  // under one lock: the same rows as store_page_scan of each page would,
  // except that an entity row's id is one of the group's entity ids, not
  // always its own finding's (the group's ids are handed out in the order
  // of the rows' normalized text, which keeps the writes of large scans in
  // index order). At the first page that fails, nothing of that page is
  // stored, the pages before it are committed, the pages after it are not
  // tried, and its error is returned. When the commit itself fails nothing
  // of the group stays. With `restart_unfinished`, when the document is
  // still "processing" (no scan of it has completed), its page, redaction
  // and entity rows are removed first, and stay when the first page fails
  // (with no pages, the removal is the group's only work): a scan cut off
  // before its end leaves the pages it stored, and its rescan must not
  // store them twice. A stop requested on `stop` while the group is written
  // ends it as a failure of the page being written would (`stopped` set),
  // except that a group being stored whole is undone whole.
  Status store_page_scans(std::string_view document_id, std::span<const PageScan> pages, bool restart_unfinished,
                          PageGroupOutcome* outcome = nullptr, std::stop_token stop = {}) const;

  struct Impl;

 private:
  explicit Database(std::unique_ptr<Impl> impl);
  friend Result<Database> open_database(const std::string& path);
  std::unique_ptr<Impl> impl_;
};

// Opens (creating if missing, readable by the user alone) the database file
// at `path` and applies SCHEMA_SQL. Extended result codes, a busy timeout of
// 5000 ms and foreign-key enforcement are on for the connection.
Result<Database> open_database(const std::string& path);

}  // namespace tarnel
