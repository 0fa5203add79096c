// Operations on redactions, entities and audit_log, and the one-transaction
// store of a scanned page.
#include <algorithm>

#include "platform/base/timestamp.hpp"
#include "storage/connection.hpp"

namespace tarnel {
namespace {

// Column positions follow the SELECT of list_redactions. reviewed_at is the only optional column;
// it stays unset until set_redaction_status or approve_pending_redactions stamps it.
Result<Redaction> read_redaction(const Statement& s) {
  Redaction r;
  auto id = s.text(0);
  if (!id) return id.take_error();
  r.id = std::move(*id);
  auto document_id = s.text(1);
  if (!document_id) return document_id.take_error();
  r.document_id = std::move(*document_id);
  auto page = s.int32(2);
  if (!page) return page.take_error();
  r.page = *page;
  auto start = s.int32(3);
  if (!start) return start.take_error();
  r.start_offset = *start;
  auto end = s.int32(4);
  if (!end) return end.take_error();
  r.end_offset = *end;
  auto original_text = s.text(5);
  if (!original_text) return original_text.take_error();
  r.original_text = std::move(*original_text);
  auto replacement = s.text(6);
  if (!replacement) return replacement.take_error();
  r.replacement = std::move(*replacement);
  auto category = s.text(7);
  if (!category) return category.take_error();
  r.category = std::move(*category);
  auto layer = s.text(8);
  if (!layer) return layer.take_error();
  r.detection_layer = std::move(*layer);
  auto confidence = s.real(9);
  if (!confidence) return confidence.take_error();
  r.confidence = *confidence;
  auto status = s.text(10);
  if (!status) return status.take_error();
  r.status = std::move(*status);
  auto reviewed_at = s.optional_text(11);
  if (!reviewed_at) return reviewed_at.take_error();
  r.reviewed_at = std::move(*reviewed_at);
  return r;
}

// Column positions follow the SELECT of list_entities. Every column is required, and the first
// that does not convert fails the entity.
Result<Entity> read_entity(const Statement& s) {
  Entity e;
  auto id = s.text(0);
  if (!id) return id.take_error();
  e.id = std::move(*id);
  auto document_id = s.text(1);
  if (!document_id) return document_id.take_error();
  e.document_id = std::move(*document_id);
  auto original_text = s.text(2);
  if (!original_text) return original_text.take_error();
  e.original_text = std::move(*original_text);
  auto normalized_text = s.text(3);
  if (!normalized_text) return normalized_text.take_error();
  e.normalized_text = std::move(*normalized_text);
  auto category = s.text(4);
  if (!category) return category.take_error();
  e.category = std::move(*category);
  auto page = s.int32(5);
  if (!page) return page.take_error();
  e.page = *page;
  auto start = s.int32(6);
  if (!start) return start.take_error();
  e.start_offset = *start;
  auto end = s.int32(7);
  if (!end) return end.take_error();
  e.end_offset = *end;
  auto confidence = s.real(8);
  if (!confidence) return confidence.take_error();
  e.confidence = *confidence;
  auto layer = s.text(9);
  if (!layer) return layer.take_error();
  e.detection_layer = std::move(*layer);
  auto created_at = s.text(10);
  if (!created_at) return created_at.take_error();
  e.created_at = std::move(*created_at);
  return e;
}

// Reads the two grouping columns and the two counts of summarize_entities in SELECT order. Both
// counts go through the strict int32 conversion.
Result<EntitySummary> read_summary(const Statement& s) {
  EntitySummary g;
  auto normalized_text = s.text(0);
  if (!normalized_text) return normalized_text.take_error();
  g.normalized_text = std::move(*normalized_text);
  auto category = s.text(1);
  if (!category) return category.take_error();
  g.category = std::move(*category);
  auto occurrences = s.int32(2);
  if (!occurrences) return occurrences.take_error();
  g.occurrence_count = *occurrences;
  auto documents = s.int32(3);
  if (!documents) return documents.take_error();
  g.document_count = *documents;
  return g;
}

// Shared by insert_redaction and both scan stores; the caller holds the mutex. Every row starts as
// 'pending' with reviewed_at unset, which is the state approve_pending_redactions looks for.
Status insert_redaction_locked(Database::Impl& impl, std::string_view id, std::string_view document_id, std::int32_t page,
                               std::int32_t start_offset, std::int32_t end_offset, std::string_view original_text,
                               std::string_view replacement, std::string_view category,
                               std::string_view detection_layer, double confidence) {
  auto s = Statement::cached(impl,
                              "INSERT INTO redactions (id, document_id, page, start_offset, end_offset, "
                              "original_text, replacement, category, detection_layer, confidence, status) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'pending')");
  if (!s) return s.take_error();
  s->bind(1, id);
  s->bind(2, document_id);
  s->bind(3, std::int64_t{page});
  s->bind(4, std::int64_t{start_offset});
  s->bind(5, std::int64_t{end_offset});
  s->bind(6, original_text);
  s->bind(7, replacement);
  s->bind(8, category);
  s->bind(9, detection_layer);
  s->bind(10, confidence);
  return s->run();
}

Status insert_entity_locked(Database::Impl& impl, std::string_view id, std::string_view document_id,
                            std::string_view original_text, std::string_view normalized_text,
                            std::string_view category, std::int32_t page, std::int32_t start_offset,
                            std::int32_t end_offset, double confidence, std::string_view detection_layer) {
  // One timestamp per row: in a group store, each entity reads the clock on its own as it is
  // written.
  const std::string now = storage_timestamp_now();
  auto s = Statement::cached(impl,
                              "INSERT INTO entities (id, document_id, original_text, normalized_text, category, "
                              "page, start_offset, end_offset, confidence, detection_layer, created_at) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!s) return s.take_error();
  s->bind(1, id);
  s->bind(2, document_id);
  s->bind(3, original_text);
  s->bind(4, normalized_text);
  s->bind(5, category);
  s->bind(6, std::int64_t{page});
  s->bind(7, std::int64_t{start_offset});
  s->bind(8, std::int64_t{end_offset});
  s->bind(9, confidence);
  s->bind(10, detection_layer);
  s->bind(11, std::string_view(now));
  return s->run();
}

}  // namespace

Status Database::insert_redaction(std::string_view id, std::string_view document_id, std::int32_t page,
                                  std::int32_t start_offset, std::int32_t end_offset, std::string_view original_text,
                                  std::string_view replacement, std::string_view category,
                                  std::string_view detection_layer, double confidence) const {
  std::lock_guard lock(impl_->mutex);
  return insert_redaction_locked(*impl_, id, document_id, page, start_offset, end_offset, original_text,
                                 replacement, category, detection_layer, confidence);
}

Result<std::vector<Redaction>> Database::list_redactions(std::string_view document_id) const {
  std::lock_guard lock(impl_->mutex);
  // Counted first: the list of a long document is built in one allocation.
  std::size_t expected = 0;
  {
    // The counting statement goes back to the cache at the end of this block, before the list's
    // statement runs.
    auto counted = Statement::cached(*impl_, "SELECT count(*) FROM redactions WHERE document_id = ?1");
    if (!counted) return counted.take_error();
    counted->bind(1, document_id);
    auto row = counted->step();
    if (!row) return row.take_error();
    if (*row) {
      auto n = counted->int32(0);
      if (!n) return n.take_error();
      // The count only sizes the reservation and is clamped at 0 before the cast. The list holds
      // whatever rows the second query steps through, whatever the count said.
      expected = static_cast<std::size_t>(std::max(*n, 0));
    }
  }
  auto s = Statement::cached(*impl_,
                              "SELECT id, document_id, page, start_offset, end_offset, original_text, replacement, "
                              "category, detection_layer, confidence, status, reviewed_at FROM redactions "
                              "WHERE document_id = ?1 ORDER BY page ASC, start_offset ASC");
  if (!s) return s.take_error();
  s->bind(1, document_id);
  return collect<Redaction>(*s, &read_redaction, expected);
}

Status Database::set_redaction_status(std::string_view id, std::string_view status,
                                      std::optional<std::string_view> replacement) const {
  std::lock_guard lock(impl_->mutex);
  const std::string now = storage_timestamp_now();
  // Each branch has its own SQL text, and so its own cached statement.
  if (replacement) {
    auto s = Statement::cached(*impl_,
                                "UPDATE redactions SET status = ?1, replacement = ?2, reviewed_at = ?3 WHERE id = ?4");
    if (!s) return s.take_error();
    s->bind(1, status);
    s->bind(2, *replacement);
    s->bind(3, std::string_view(now));
    s->bind(4, id);
    return s->run();
  }
  auto s = Statement::cached(*impl_, "UPDATE redactions SET status = ?1, reviewed_at = ?2 WHERE id = ?3");
  if (!s) return s.take_error();
  s->bind(1, status);
  s->bind(2, std::string_view(now));
  s->bind(3, id);
  return s->run();
}

Status Database::approve_pending_redactions(std::string_view document_id,
                                            std::optional<std::string_view> category) const {
  std::lock_guard lock(impl_->mutex);
  const std::string now = storage_timestamp_now();
  // Only rows still 'pending' change, so a row already reviewed keeps its status and its earlier
  // reviewed_at. For example, with category "email" only the document's pending rows of exactly
  // that category are approved.
  if (category) {
    auto s = Statement::cached(*impl_,
                                "UPDATE redactions SET status = 'approved', reviewed_at = ?1 WHERE document_id = ?2 "
                                "AND category = ?3 AND status = 'pending'");
    if (!s) return s.take_error();
    s->bind(1, std::string_view(now));
    s->bind(2, document_id);
    s->bind(3, *category);
    return s->run();
  }
  auto s = Statement::cached(
      *impl_,
      "UPDATE redactions SET status = 'approved', reviewed_at = ?1 WHERE document_id = ?2 AND status = 'pending'");
  if (!s) return s.take_error();
  s->bind(1, std::string_view(now));
  s->bind(2, document_id);
  return s->run();
}

Status Database::insert_entity(std::string_view id, std::string_view document_id, std::string_view original_text,
                               std::string_view normalized_text, std::string_view category, std::int32_t page,
                               std::int32_t start_offset, std::int32_t end_offset, double confidence,
                               std::string_view detection_layer) const {
  std::lock_guard lock(impl_->mutex);
  return insert_entity_locked(*impl_, id, document_id, original_text, normalized_text, category, page,
                              start_offset, end_offset, confidence, detection_layer);
}

Result<std::vector<Entity>> Database::list_entities(std::string_view document_id) const {
  std::lock_guard lock(impl_->mutex);
  auto s = Statement::cached(*impl_,
                              "SELECT id, document_id, original_text, normalized_text, category, page, start_offset, "
                              "end_offset, confidence, detection_layer, created_at FROM entities "
                              "WHERE document_id = ?1 ORDER BY page ASC, start_offset ASC");
  if (!s) return s.take_error();
  s->bind(1, document_id);
  return collect<Entity>(*s, &read_entity);
}

Result<std::vector<EntitySummary>> Database::summarize_entities() const {
  std::lock_guard lock(impl_->mutex);
  // Rows with equal occurrence counts come back in no order that the SQL fixes.
  auto s = Statement::cached(*impl_,
                              "SELECT normalized_text, category, COUNT(*) AS occurrence_count, "
                              "COUNT(DISTINCT document_id) AS document_count FROM entities "
                              "GROUP BY normalized_text, category ORDER BY occurrence_count DESC");
  if (!s) return s.take_error();
  return collect<EntitySummary>(*s, &read_summary);
}

Status Database::insert_audit_entry(std::optional<std::string_view> document_id, std::string_view action,
                                    std::optional<std::string_view> details) const {
  std::lock_guard lock(impl_->mutex);
  const std::string now = storage_timestamp_now();
  auto s = Statement::cached(*impl_,
                              "INSERT INTO audit_log (document_id, action, details, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!s) return s.take_error();
  // An absent document id or absent details are stored as NULL. audit_log.document_id has no
  // foreign key, so an entry may name a document whose rows were deleted.
  s->bind(1, document_id);
  s->bind(2, action);
  s->bind(3, details);
  s->bind(4, std::string_view(now));
  return s->run();
}

namespace {

// The rows a scan cut off before its end left behind (the document is still
// "processing": no scan of it has completed) are removed before its next
// scan stores anything, so that a rescan does not store them twice.
Status remove_unfinished_scan_locked(Database::Impl& impl, std::string_view document_id) {
  // A document with no row removes nothing and succeeds; so does a document with any status other
  // than 'processing'.
  auto status = Statement::cached(impl, "SELECT status FROM documents WHERE id = ?1");
  if (!status) return status.take_error();
  status->bind(1, document_id);
  auto row = status->step();
  if (!row) return row.take_error();
  if (!*row) return {};
  auto text = status->text(0);
  if (!text) return text.take_error();
  if (*text != "processing") return {};
  // Entities, redactions, then pages. The documents row itself stays, so the rescan's rows still
  // have their parent.
  static constexpr std::string_view REMOVALS[] = {
      "DELETE FROM entities WHERE document_id = ?1",
      "DELETE FROM redactions WHERE document_id = ?1",
      "DELETE FROM document_pages WHERE document_id = ?1",
  };
  for (std::string_view sql : REMOVALS) {
    auto s = Statement::cached(impl, sql);
    if (!s) return s.take_error();
    s->bind(1, document_id);
    if (auto st = s->run(); !st) return st;
  }
  return {};
}

// How often a long write looks at its stop token: every this many rows.
constexpr std::size_t STOP_CHECK_ROWS = 256;

Error stopped_error() { return fail("stopped"); }

// True only on multiples of STOP_CHECK_ROWS. Callers pass the 1-based row number, so the check
// never runs before the first row. With 256, the first check comes before the 256th row, after 255
// rows are written.
bool stop_due(std::size_t row, const std::stop_token& stop) {
  return row % STOP_CHECK_ROWS == 0 && stop.stop_requested();
}

// One page's rows; the caller has opened its savepoint.
Status store_page_locked(Database::Impl& impl, const PageScan& scan, PageScanStep& step, const std::stop_token& stop) {
  // `step` is set before each part is written, so on a failure the caller can read which part
  // failed. It is reset to None only when the whole page is stored.
  step = PageScanStep::PageText;
  std::optional<std::string_view> cleaned;
  if (scan.cleaned_text) cleaned = *scan.cleaned_text;
  if (auto st = upsert_page_locked(impl, scan.document_id, scan.page_number, scan.raw_text, cleaned); !st) return st;
  for (std::size_t i = 0; i < scan.findings.size(); ++i) {
    const ScannedFinding& f = scan.findings[i];
    // The stop is checked between findings, never between a finding's redaction and its entity.
    if (stop_due(i + 1, stop)) return stopped_error();
    step = PageScanStep::Redaction;
    if (auto st = insert_redaction_locked(impl, f.redaction_id, scan.document_id, f.page, f.start_offset,
                                          f.end_offset, f.original_text, f.replacement, f.category,
                                          f.detection_layer, f.confidence);
        !st) {
      return st;
    }
    step = PageScanStep::Entity;
    if (auto st = insert_entity_locked(impl, f.entity_id, scan.document_id, f.original_text, f.normalized_text,
                                       f.category, f.page, f.start_offset, f.end_offset, f.confidence,
                                       f.detection_layer);
        !st) {
      return st;
    }
  }
  step = PageScanStep::None;
  return {};
}

// A whole group at once, written in the order of each table's random key.
// Ids are random, so rows in the order they were found land all over their
// indexes, and once an index outgrows the engine's page cache nearly every
// row reads, journals and writes back a page of its own; in key order each
// index page is visited once per group. Redactions go in id order; entities
// go in the order of their normalized text, and the group's entity ids,
// each a fresh random id, are handed out in ascending order along it, so
// that both of the table's random indexes are written in order. A failure
// leaves the transaction to the caller, who undoes the whole group.
Status store_group_in_key_order_locked(Database::Impl& impl, std::string_view document_id,
                                       std::span<const PageScan> pages, bool restart_unfinished,
                                       const std::stop_token& stop) {
  // The removal runs first and inside the group's transaction, so a failure anywhere in the group
  // undoes it too.
  if (restart_unfinished) {
    if (auto st = remove_unfinished_scan_locked(impl, document_id); !st) return st;
  }
  // Points into `pages`, which outlives this call, so rows are sorted without copying any text.
  struct Row {
    const PageScan* page;
    const ScannedFinding* f;
  };
  std::vector<Row> rows;
  for (const PageScan& page : pages) {
    // Page rows are written in the given order, with the stop checked before each page. Findings
    // are only gathered here, to be written in key order once every page row is in.
    if (stop.stop_requested()) return stopped_error();
    std::optional<std::string_view> cleaned;
    if (page.cleaned_text) cleaned = *page.cleaned_text;
    if (auto st = upsert_page_locked(impl, page.document_id, page.page_number, page.raw_text, cleaned); !st) return st;
    for (const ScannedFinding& f : page.findings) rows.push_back({&page, &f});
  }

  // Byte-wise order of the redaction ids, which matches the engine's default binary ordering of
  // the id key.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.f->redaction_id < b.f->redaction_id; });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [page, f] = rows[i];
    if (stop_due(i + 1, stop)) return stopped_error();
    if (auto st = insert_redaction_locked(impl, f->redaction_id, page->document_id, f->page, f->start_offset,
                                          f->end_offset, f->original_text, f->replacement, f->category,
                                          f->detection_layer, f->confidence);
        !st) {
      return st;
    }
  }

  // Entity ids are pooled and sorted, the rows are re-sorted by normalized text, and the i-th id
  // goes to the i-th row. For example, rows with normalized texts "b" and "a" and entity ids "k9"
  // and "k2" give ids [k2, k9] and rows [a, b]. So "a" gets k2 and "b" gets k9, whichever finding
  // each id came with.
  std::vector<std::string_view> entity_ids;
  entity_ids.reserve(rows.size());
  for (const Row& row : rows) entity_ids.emplace_back(row.f->entity_id);
  std::sort(entity_ids.begin(), entity_ids.end());
  // stable_sort keeps rows with equal normalized texts in the redaction-id order of the first
  // sort, so the id assignment is fixed for a given group.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.f->normalized_text < b.f->normalized_text; });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [page, f] = rows[i];
    if (stop_due(i + 1, stop)) return stopped_error();
    // The id is entity_ids[i], not f->entity_id: it follows the row's position, not its finding.
    if (auto st = insert_entity_locked(impl, entity_ids[i], page->document_id, f->original_text, f->normalized_text,
                                       f->category, f->page, f->start_offset, f->end_offset, f->confidence,
                                       f->detection_layer);
        !st) {
      return st;
    }
  }
  return {};
}

}  // namespace

Status Database::store_page_scans(std::string_view document_id, std::span<const PageScan> pages,
                                  bool restart_unfinished, PageGroupOutcome* outcome, std::stop_token stop) const {
  std::lock_guard lock(impl_->mutex);
  Impl& impl = *impl_;
  PageGroupOutcome local;
  // Writes go to the caller's outcome when one is given and to a local one otherwise, so the code
  // below never checks for null.
  PageGroupOutcome& out = outcome != nullptr ? *outcome : local;
  // Reset first, so an outcome reused across calls carries nothing from an earlier call.
  out = PageGroupOutcome{};
  // With nothing to write and nothing to remove, no transaction is opened.
  if (pages.empty() && !restart_unfinished) return {};

  // Groups are stored whole first. Failures are rare, so only then is the
  // group undone and written again page by page, each in its own savepoint,
  // to keep the pages before the failing one.
  if (pages.size() > 1 && exec_cached(impl, "BEGIN IMMEDIATE")) {
    // Reached only for two or more pages once BEGIN has succeeded. A single page, an empty group
    // or a failed BEGIN here goes straight to the page-by-page path below.
    if (store_group_in_key_order_locked(impl, document_id, pages, restart_unfinished, stop) &&
        exec_cached(impl, "COMMIT")) {
      out.stored = pages.size();
      return {};
    }
    // The engine may already have ended the transaction by itself, so ROLLBACK is sent only while
    // one is open. After it, no row of the group remains, the removal included, and the page path
    // below starts from the state before the call.
    if (sqlite3_get_autocommit(impl.db) == 0) (void)exec_cached(impl, "ROLLBACK");
    // Stopped: the group is not written again page by page.
    if (stop.stop_requested()) {
      out.stopped = true;
      // A stopped group reports zero pages stored, with PageText as the failed part.
      out.failed_step = PageScanStep::PageText;
      return stopped_error();
    }
  }

  if (auto st = exec_cached(impl, "BEGIN IMMEDIATE"); !st) {
    // Nothing was written, so stored stays 0.
    out.failed_step = PageScanStep::PageText;
    return st;
  }
  // A failed statement can end the whole transaction in the engine (a full
  // disk, an I/O error): then nothing of the group stays.
  auto in_transaction = [&] { return sqlite3_get_autocommit(impl.db) == 0; };
  std::optional<Error> failure;
  std::size_t stored = 0;
  // Reached only with restart_unfinished, since the empty, non-restarting case returned above.
  // Here the removal is this call's only work.
  if (pages.empty()) {
    if (auto st = remove_unfinished_scan_locked(impl, document_id); !st) {
      failure = st.take_error();
      out.failed_step = PageScanStep::PageText;
    }
  }
  for (const PageScan& page : pages) {
    if (stop.stop_requested()) {
      failure = stopped_error();
      out.failed_step = PageScanStep::PageText;
      out.stopped = true;
      break;
    }
    // Each page gets its own savepoint inside the one transaction, so a failing page can be undone
    // alone while the pages before it stay.
    if (auto st = exec_cached(impl, "SAVEPOINT page"); !st) {
      failure = st.take_error();
      out.failed_step = PageScanStep::PageText;
      break;
    }
    PageScanStep step = PageScanStep::PageText;
    Status st;
    // The removal runs only inside the first page's savepoint. If that page fails, rolling back to
    // the savepoint brings the removed rows back. Once a page is stored, stored is no longer 0, so
    // the removal never runs again and never deletes the page just written.
    if (restart_unfinished && stored == 0) st = remove_unfinished_scan_locked(impl, document_id);
    if (st) st = store_page_locked(impl, page, step, stop);
    // On failure the page is rolled back to its savepoint and then released, since ROLLBACK TO
    // alone leaves the savepoint open.
    if (!st) {
      failure = st.take_error();
      out.failed_step = step;
      // Read from the token at the time of failure, so a page that failed for another reason while
      // a stop was pending is also reported as stopped.
      out.stopped = stop.stop_requested();
      // Nothing of the failing page may reach the commit: when its savepoint
      // cannot be undone, the whole group goes.
      if (in_transaction() && (!exec_cached(impl, "ROLLBACK TO page") || !exec_cached(impl, "RELEASE page"))) {
        (void)exec_cached(impl, "ROLLBACK");
      }
      // Pages after the failing one are not tried; the pages before it are committed below.
      break;
    }
    // A page whose savepoint cannot be released is treated as a failed page, and the whole
    // transaction is rolled back.
    if (auto released = exec_cached(impl, "RELEASE page"); !released) {
      failure = released.take_error();
      out.failed_step = PageScanStep::PageText;
      (void)exec_cached(impl, "ROLLBACK");
      break;
    }
    ++stored;
  }
  if (!in_transaction()) {  // the engine rolled everything back
    // When the engine ended the transaction, every page of the group is gone, so stored stays 0
    // even though pages were counted.
    if (out.failed_step == PageScanStep::None) out.failed_step = PageScanStep::PageText;
    return failure ? std::move(*failure) : fail("cannot commit - no transaction is active");
  }
  if (auto st = exec_cached(impl, "COMMIT"); !st) {
    (void)exec_cached(impl, "ROLLBACK");
    // The first failure is kept over the commit's error. stored stays 0, since nothing was
    // committed.
    if (!failure) {
      out.failed_step = PageScanStep::PageText;
      failure = st.take_error();
    }
    return std::move(*failure);
  }
  // Set only after a successful commit. The pages before a failing page count as stored, and the
  // call still returns that page's error.
  out.stored = stored;
  if (failure) return std::move(*failure);
  return {};
}

Status Database::store_page_scan(const PageScan& scan, PageScanStep* failed_step) const {
  PageGroupOutcome outcome;
  // One page, no restart, and a default stop token, which never reports a stop. With a single
  // page, the call always takes the page-by-page path with one savepoint.
  Status st = store_page_scans(scan.document_id, std::span<const PageScan>(&scan, 1), false, &outcome);
  if (failed_step != nullptr) *failed_step = outcome.failed_step;
  return st;
}

}  // namespace tarnel
