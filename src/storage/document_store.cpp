// Operations on documents and document_pages.
#include "platform/base/timestamp.hpp"
#include "storage/connection.hpp"

namespace tarnel {
namespace {

// The column list shared by find_document, list_documents and search_documents. read_document
// reads these columns by position, so any change to this order must be matched there.
constexpr std::string_view DOCUMENT_COLUMNS =
    "id, filename, file_type, file_hash, page_count, original_path, clean_path, status, pii_count, "
    "created_at, completed_at";

// Converts the current row column by column in DOCUMENT_COLUMNS order. The first column that does
// not convert returns its error, so a document comes back whole or not at all. clean_path and
// completed_at are the only columns read as optional, and they are the ones insert_document leaves
// unset.
Result<Document> read_document(const Statement& s) {
  Document d;
  auto id = s.text(0);
  if (!id) return id.take_error();
  d.id = std::move(*id);
  auto filename = s.text(1);
  if (!filename) return filename.take_error();
  d.filename = std::move(*filename);
  auto file_type = s.text(2);
  if (!file_type) return file_type.take_error();
  d.file_type = std::move(*file_type);
  auto file_hash = s.text(3);
  if (!file_hash) return file_hash.take_error();
  d.file_hash = std::move(*file_hash);
  auto page_count = s.int32(4);
  if (!page_count) return page_count.take_error();
  d.page_count = *page_count;
  auto original_path = s.text(5);
  if (!original_path) return original_path.take_error();
  d.original_path = std::move(*original_path);
  auto clean_path = s.optional_text(6);
  if (!clean_path) return clean_path.take_error();
  d.clean_path = std::move(*clean_path);
  auto status = s.text(7);
  if (!status) return status.take_error();
  d.status = std::move(*status);
  auto pii_count = s.int32(8);
  if (!pii_count) return pii_count.take_error();
  d.pii_count = *pii_count;
  auto created_at = s.text(9);
  if (!created_at) return created_at.take_error();
  d.created_at = std::move(*created_at);
  auto completed_at = s.optional_text(10);
  if (!completed_at) return completed_at.take_error();
  d.completed_at = std::move(*completed_at);
  return d;
}

// Reads the five columns of list_pages' SELECT in order. cleaned_text is optional because
// upsert_page_text stores a page row without one.
Result<DocumentPage> read_page(const Statement& s) {
  DocumentPage p;
  auto document_id = s.text(0);
  if (!document_id) return document_id.take_error();
  p.document_id = std::move(*document_id);
  auto page_number = s.int32(1);
  if (!page_number) return page_number.take_error();
  p.page_number = *page_number;
  auto raw_text = s.text(2);
  if (!raw_text) return raw_text.take_error();
  p.raw_text = std::move(*raw_text);
  auto cleaned_text = s.optional_text(3);
  if (!cleaned_text) return cleaned_text.take_error();
  p.cleaned_text = std::move(*cleaned_text);
  auto created_at = s.text(4);
  if (!created_at) return created_at.take_error();
  p.created_at = std::move(*created_at);
  return p;
}

}  // namespace

Status Database::insert_document(std::string_view id, std::string_view filename, std::string_view file_type,
                                 std::string_view file_hash, std::int32_t page_count,
                                 std::string_view original_path) const {
  std::lock_guard lock(impl_->mutex);
  const std::string now = storage_timestamp_now();
  // Every new document starts as 'processing', with clean_path and completed_at unset and
  // pii_count at its default of 0. set_clean_path later makes it 'complete', and store_page_scans
  // with restart_unfinished treats 'processing' as a scan that has not finished.
  auto s = Statement::cached(*impl_,
                              "INSERT INTO documents (id, filename, file_type, file_hash, page_count, "
                              "original_path, status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'processing', ?7)");
  if (!s) return s.take_error();
  s->bind(1, id);
  s->bind(2, filename);
  s->bind(3, file_type);
  s->bind(4, file_hash);
  // The int32 is widened for the engine's 64-bit integer binding.
  s->bind(5, std::int64_t{page_count});
  s->bind(6, original_path);
  s->bind(7, std::string_view(now));
  return s->run();
}

Result<std::optional<Document>> Database::find_document(std::string_view id) const {
  std::lock_guard lock(impl_->mutex);
  // The SQL text is built on every call, but the cache is keyed by that text, so the statement is
  // prepared only on the first call.
  auto s = Statement::cached(*impl_, "SELECT " + std::string(DOCUMENT_COLUMNS) + " FROM documents WHERE id = ?1");
  if (!s) return s.take_error();
  s->bind(1, id);
  auto row = s->step();
  if (!row) return row.take_error();
  // No row means no document with that id: the result is an empty optional, not an error.
  if (!*row) return std::optional<Document>{};
  auto d = read_document(*s);
  if (!d) return d.take_error();
  return std::optional<Document>{std::move(*d)};
}

Result<std::vector<Document>> Database::list_documents(std::int64_t offset, std::int64_t limit) const {
  std::lock_guard lock(impl_->mutex);
  auto s = Statement::cached(*impl_, "SELECT " + std::string(DOCUMENT_COLUMNS) +
                                             " FROM documents ORDER BY created_at DESC LIMIT ?1 OFFSET ?2");
  if (!s) return s.take_error();
  // The SQL takes the limit as ?1 and the offset as ?2, the reverse of this method's parameter
  // order.
  s->bind(1, limit);
  s->bind(2, offset);
  return collect<Document>(*s, &read_document);
}

Result<std::vector<Document>> Database::search_documents(std::string_view query) const {
  std::lock_guard lock(impl_->mutex);
  std::string pattern;
  pattern.reserve(query.size() + 2);
  // For example, query "tax" gives "%tax%". An empty query gives "%%", which matches every
  // filename, so the newest 50 documents come back.
  pattern += '%';
  pattern += query;
  pattern += '%';
  auto s = Statement::cached(*impl_, "SELECT " + std::string(DOCUMENT_COLUMNS) +
                                             " FROM documents WHERE filename LIKE ?1 ORDER BY created_at DESC LIMIT 50");
  if (!s) return s.take_error();
  s->bind(1, std::string_view(pattern));
  return collect<Document>(*s, &read_document);
}

Status Database::update_document_status(std::string_view id, std::string_view status, std::int32_t pii_count) const {
  std::lock_guard lock(impl_->mutex);
  auto s = Statement::cached(*impl_, "UPDATE documents SET status = ?1, pii_count = ?2 WHERE id = ?3");
  if (!s) return s.take_error();
  s->bind(1, status);
  s->bind(2, std::int64_t{pii_count});
  s->bind(3, id);
  return s->run();
}

Status Database::update_page_count(std::string_view id, std::int32_t page_count) const {
  std::lock_guard lock(impl_->mutex);
  auto s = Statement::cached(*impl_, "UPDATE documents SET page_count = ?1 WHERE id = ?2");
  if (!s) return s.take_error();
  s->bind(1, std::int64_t{page_count});
  s->bind(2, id);
  return s->run();
}

Status Database::set_clean_path(std::string_view id, std::string_view clean_path) const {
  std::lock_guard lock(impl_->mutex);
  const std::string now = storage_timestamp_now();
  auto s = Statement::cached(
      *impl_, "UPDATE documents SET clean_path = ?1, status = 'complete', completed_at = ?2 WHERE id = ?3");
  if (!s) return s.take_error();
  s->bind(1, clean_path);
  s->bind(2, std::string_view(now));
  s->bind(3, id);
  return s->run();
}

Status Database::delete_document_rows(std::string_view id) const {
  std::lock_guard lock(impl_->mutex);
  // Children are deleted first: with foreign keys on, deleting the documents row while entities,
  // pages or redactions still refer to it would fail. audit_log holds no such reference, so its
  // entries stay.
  static constexpr std::string_view DELETIONS[] = {
      "DELETE FROM entities WHERE document_id = ?1",
      "DELETE FROM document_pages WHERE document_id = ?1",
      "DELETE FROM redactions WHERE document_id = ?1",
      "DELETE FROM documents WHERE id = ?1",
  };
  // One transaction: all of them or none.
  if (auto st = exec_cached(*impl_, "BEGIN IMMEDIATE"); !st) return st;
  // Every failure after BEGIN goes through here, so the transaction is rolled back before the
  // error is returned. The rollback's own result is dropped in favour of the first error.
  auto failed = [&](Status st) {
    (void)exec_cached(*impl_, "ROLLBACK");
    return st;
  };
  for (std::string_view sql : DELETIONS) {
    // Each statement goes back to the cache, reset, at the end of its iteration, before the next
    // one runs.
    auto s = Statement::cached(*impl_, sql);
    if (!s) return failed(s.take_error());
    s->bind(1, id);
    if (auto st = s->run(); !st) return failed(std::move(st));
  }
  if (auto st = exec_cached(*impl_, "COMMIT"); !st) return failed(std::move(st));
  return {};
}

// Shared by upsert_page_text and the scan stores; the caller holds the mutex. INSERT OR REPLACE on
// the UNIQUE(document_id, page_number) key deletes any existing row of that page and inserts a new
// one. The new row gets a fresh AUTOINCREMENT id and a fresh created_at, and a cleaned text not
// passed here becomes NULL.
Status upsert_page_locked(Database::Impl& impl, std::string_view document_id, std::int32_t page_number,
                          std::string_view raw_text, std::optional<std::string_view> cleaned_text) {
  const std::string now = storage_timestamp_now();
  auto s = Statement::cached(impl,
                              "INSERT OR REPLACE INTO document_pages (document_id, page_number, raw_text, "
                              "cleaned_text, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!s) return s.take_error();
  s->bind(1, document_id);
  s->bind(2, std::int64_t{page_number});
  s->bind(3, raw_text);
  s->bind(4, cleaned_text);
  s->bind(5, std::string_view(now));
  return s->run();
}

Status Database::upsert_page_text(std::string_view document_id, std::int32_t page_number,
                                  std::string_view raw_text) const {
  std::lock_guard lock(impl_->mutex);
  // Passing no cleaned text means a page row that already had one loses it when it is replaced.
  return upsert_page_locked(*impl_, document_id, page_number, raw_text, std::nullopt);
}

Status Database::set_cleaned_text(std::string_view document_id, std::int32_t page_number,
                                  std::string_view cleaned_text) const {
  std::lock_guard lock(impl_->mutex);
  // Changes only an existing page row. For a page with no row, the UPDATE matches nothing and
  // still succeeds.
  auto s = Statement::cached(*impl_,
                              "UPDATE document_pages SET cleaned_text = ?1 WHERE document_id = ?2 AND page_number = ?3");
  if (!s) return s.take_error();
  s->bind(1, cleaned_text);
  s->bind(2, document_id);
  s->bind(3, std::int64_t{page_number});
  return s->run();
}

Result<std::vector<DocumentPage>> Database::list_pages(std::string_view document_id) const {
  std::lock_guard lock(impl_->mutex);
  auto s = Statement::cached(*impl_,
                              "SELECT document_id, page_number, raw_text, cleaned_text, created_at FROM "
                              "document_pages WHERE document_id = ?1 ORDER BY page_number ASC");
  if (!s) return s.take_error();
  s->bind(1, document_id);
  return collect<DocumentPage>(*s, &read_page);
}

Result<std::vector<PageKey>> Database::list_page_keys() const {
  std::lock_guard lock(impl_->mutex);
  // document_id has no NOT NULL in the schema. Rows without one are left out, so every key has an
  // id to convert, and only the two key columns are read, never the texts.
  auto s = Statement::cached(*impl_, "SELECT document_id, page_number FROM document_pages WHERE document_id IS NOT NULL");
  if (!s) return s.take_error();
  // The unary plus turns the capture-less lambda into the plain function pointer that collect
  // takes.
  return collect<PageKey>(*s, +[](const Statement& row) -> Result<PageKey> {
    PageKey key;
    auto id = row.text(0);
    if (!id) return id.take_error();
    key.document_id = std::move(*id);
    auto page = row.int32(1);
    if (!page) return page.take_error();
    key.page_number = *page;
    return key;
  });
}

}  // namespace tarnel
