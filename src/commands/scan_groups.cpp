/*
 * Keeps a scan's detected pages in ScanGroups::waiting and writes them through
 * Database::store_page_scans. A write happens at the first page, or once the window since the last
 * write has passed. After each write the stored counts grow by what the database reports as
 * stored. On failure the pages that were not stored are moved to the unstored list, in order.
 */
#include "commands/scan_groups.hpp"

namespace tarnel {

Status flush_scanned_pages(const Database& db, ScanGroups& groups) {
  // With nothing waiting and no earlier rows to remove, no transaction is opened.
  if (groups.waiting.empty() && !groups.first_write) return {};
  PageGroupOutcome outcome;
  Status st = db.store_page_scans(groups.document_id, groups.waiting, groups.first_write, &outcome, groups.stop);
  groups.stored_pages += outcome.stored;
  // Only the first outcome.stored pages add their findings: with 3 waiting and 2 stored, pages 0
  // and 1 count.
  for (std::size_t i = 0; i < outcome.stored; ++i) {
    groups.stored_findings += static_cast<std::int64_t>(groups.waiting[i].findings.size());
  }
  if (!st) {
    for (std::size_t i = outcome.stored; i < groups.waiting.size(); ++i) {
      groups.unstored.push_back(groups.waiting[i].page_number);
    }
    groups.waiting.clear();
    if (outcome.stopped) return fail(std::string(SCAN_STOPPED_TEXT));
    switch (outcome.failed_step) {
      case PageScanStep::Redaction: return fail("Failed to store redaction: " + st.error());
      case PageScanStep::Entity: return fail("Failed to store entity: " + st.error());
      default: return fail("Failed to store page text: " + st.error());
    }
  }
  // first_write is cleared and the window restarted only after a write that succeeded.
  groups.first_write = false;
  groups.waiting.clear();
  groups.window_start = std::chrono::steady_clock::now();
  return {};
}

Status drop_scanned_pages(ScanGroups& groups) {
  for (const PageScan& page : groups.waiting) groups.unstored.push_back(page.page_number);
  groups.waiting.clear();
  return fail(std::string(SCAN_STOPPED_TEXT));
}

Status add_scanned_page(const Database& db, ScanGroups& groups, PageScan page) {
  groups.waiting.push_back(std::move(page));
  if (groups.first_write || std::chrono::steady_clock::now() - groups.window_start >= groups.window) {
    return flush_scanned_pages(db, groups);
  }
  return {};
}

}  // namespace tarnel
