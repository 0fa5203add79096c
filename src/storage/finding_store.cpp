// Operations on redactions, entities and audit_log, and the one-transaction
// store of a scanned page.
#include "platform/base/timestamp.hpp"
#include "storage/connection.hpp"

namespace tarnel {
namespace {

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

Status insert_redaction_locked(sqlite3* db, std::string_view id, std::string_view document_id, std::int32_t page,
                               std::int32_t start_offset, std::int32_t end_offset, std::string_view original_text,
                               std::string_view replacement, std::string_view category,
                               std::string_view detection_layer, double confidence) {
  auto s = Statement::prepare(db,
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

Status insert_entity_locked(sqlite3* db, std::string_view id, std::string_view document_id,
                            std::string_view original_text, std::string_view normalized_text,
                            std::string_view category, std::int32_t page, std::int32_t start_offset,
                            std::int32_t end_offset, double confidence, std::string_view detection_layer) {
  const std::string now = storage_timestamp_now();
  auto s = Statement::prepare(db,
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
  return insert_redaction_locked(impl_->db, id, document_id, page, start_offset, end_offset, original_text,
                                 replacement, category, detection_layer, confidence);
}

Result<std::vector<Redaction>> Database::list_redactions(std::string_view document_id) const {
  std::lock_guard lock(impl_->mutex);
  auto s = Statement::prepare(impl_->db,
                              "SELECT id, document_id, page, start_offset, end_offset, original_text, replacement, "
                              "category, detection_layer, confidence, status, reviewed_at FROM redactions "
                              "WHERE document_id = ?1 ORDER BY page ASC, start_offset ASC");
  if (!s) return s.take_error();
  s->bind(1, document_id);
  return collect<Redaction>(*s, &read_redaction);
}

Status Database::set_redaction_status(std::string_view id, std::string_view status,
                                      std::optional<std::string_view> replacement) const {
  std::lock_guard lock(impl_->mutex);
  const std::string now = storage_timestamp_now();
  if (replacement) {
    auto s = Statement::prepare(impl_->db,
                                "UPDATE redactions SET status = ?1, replacement = ?2, reviewed_at = ?3 WHERE id = ?4");
    if (!s) return s.take_error();
    s->bind(1, status);
    s->bind(2, *replacement);
    s->bind(3, std::string_view(now));
    s->bind(4, id);
    return s->run();
  }
  auto s = Statement::prepare(impl_->db, "UPDATE redactions SET status = ?1, reviewed_at = ?2 WHERE id = ?3");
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
  if (category) {
    auto s = Statement::prepare(impl_->db,
                                "UPDATE redactions SET status = 'approved', reviewed_at = ?1 WHERE document_id = ?2 "
                                "AND category = ?3 AND status = 'pending'");
    if (!s) return s.take_error();
    s->bind(1, std::string_view(now));
    s->bind(2, document_id);
    s->bind(3, *category);
    return s->run();
  }
  auto s = Statement::prepare(
      impl_->db,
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
  return insert_entity_locked(impl_->db, id, document_id, original_text, normalized_text, category, page,
                              start_offset, end_offset, confidence, detection_layer);
}

Result<std::vector<Entity>> Database::list_entities(std::string_view document_id) const {
  std::lock_guard lock(impl_->mutex);
  auto s = Statement::prepare(impl_->db,
                              "SELECT id, document_id, original_text, normalized_text, category, page, start_offset, "
                              "end_offset, confidence, detection_layer, created_at FROM entities "
                              "WHERE document_id = ?1 ORDER BY page ASC, start_offset ASC");
  if (!s) return s.take_error();
  s->bind(1, document_id);
  return collect<Entity>(*s, &read_entity);
}

Result<std::vector<EntitySummary>> Database::summarize_entities() const {
  std::lock_guard lock(impl_->mutex);
  auto s = Statement::prepare(impl_->db,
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
  auto s = Statement::prepare(impl_->db,
                              "INSERT INTO audit_log (document_id, action, details, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!s) return s.take_error();
  s->bind(1, document_id);
  s->bind(2, action);
  s->bind(3, details);
  s->bind(4, std::string_view(now));
  return s->run();
}

Status Database::store_page_scan(const PageScan& scan, PageScanStep* failed_step) const {
  std::lock_guard lock(impl_->mutex);
  sqlite3* db = impl_->db;
  auto failed = [&](PageScanStep step, Status st) {
    if (failed_step != nullptr) *failed_step = step;
    (void)exec_batch(db, "ROLLBACK");
    return st;
  };
  if (failed_step != nullptr) *failed_step = PageScanStep::None;
  if (auto st = exec_batch(db, "BEGIN IMMEDIATE"); !st) {
    if (failed_step != nullptr) *failed_step = PageScanStep::PageText;
    return st;
  }
  std::optional<std::string_view> cleaned;
  if (scan.cleaned_text) cleaned = *scan.cleaned_text;
  if (auto st = upsert_page_locked(db, scan.document_id, scan.page_number, scan.raw_text, cleaned); !st) {
    return failed(PageScanStep::PageText, std::move(st));
  }
  for (const auto& f : scan.findings) {
    if (auto st = insert_redaction_locked(db, f.redaction_id, scan.document_id, f.page, f.start_offset, f.end_offset,
                                          f.original_text, f.replacement, f.category, f.detection_layer, f.confidence);
        !st) {
      return failed(PageScanStep::Redaction, std::move(st));
    }
    if (auto st = insert_entity_locked(db, f.entity_id, scan.document_id, f.original_text, f.normalized_text,
                                       f.category, f.page, f.start_offset, f.end_offset, f.confidence,
                                       f.detection_layer);
        !st) {
      return failed(PageScanStep::Entity, std::move(st));
    }
  }
  if (auto st = exec_batch(db, "COMMIT"); !st) return failed(PageScanStep::PageText, std::move(st));
  return {};
}

}  // namespace tarnel
