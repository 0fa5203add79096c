// The storing side of a scan: the pages a scan has detected are kept in
// memory and written in groups, one transaction for the pages finished
// within one time window, each page in its own savepoint. No write lock is
// held while a page is being detected, and a scan of many fast pages pays
// for a few commits instead of one per page.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/result.hpp"
#include "storage/database.hpp"

namespace tarnel {

struct ScanGroups {
  std::string document_id;
  // The first write of the scan also removes what an unfinished earlier scan
  // of a "processing" document stored.
  bool first_write = true;
  std::chrono::steady_clock::duration window = std::chrono::milliseconds(100);
  std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
  std::vector<PageScan> waiting;
  std::int64_t stored_findings = 0;
  // After a failure: the page numbers not stored, the failing one first.
  std::vector<std::int32_t> unstored;
};

// Adds a detected page. The first page of a scan is written at once (it
// alone meets an unknown document), later ones when the window has passed.
// A failure answers the scan's error text ("Failed to store page text: ...",
// "... redaction: ..." or "... entity: ...").
Status add_scanned_page(const Database& db, ScanGroups& groups, PageScan page);

// Writes what waits; with no page stored yet it still runs the removal of
// the unfinished scan's rows. Same failure texts.
Status flush_scanned_pages(const Database& db, ScanGroups& groups);

}  // namespace tarnel
