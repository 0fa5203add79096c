// The storing side of a scan: the pages a scan has detected are kept in
// memory and written in groups, one transaction for the pages finished
// within one time window, each page in its own savepoint. No write lock is
// held while a page is being detected, and a scan of many fast pages pays
// for a few commits instead of one per page.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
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
  // Pages come in order: those stored are the scan's first `stored_pages`.
  std::size_t stored_pages = 0;
  // After a failure: the page numbers not stored, the failing one first.
  std::vector<std::int32_t> unstored;
  // A stop requested here ends a group's writing part-way (SCAN_STOPPED_TEXT).
  std::stop_token stop;
};

// The answer of a scan that a stop request ended.
inline constexpr std::string_view SCAN_STOPPED_TEXT = "Scan stopped: the application is stopping";

// Adds a detected page. The first page of a scan is written at once (it
// alone meets an unknown document), later ones when the window has passed.
// A failure answers the scan's error text ("Failed to store page text: ...",
// "... redaction: ..." or "... entity: ...").
Status add_scanned_page(const Database& db, ScanGroups& groups, PageScan page);

// Writes what waits; with no page stored yet it still runs the removal of
// the unfinished scan's rows. Same failure texts, and SCAN_STOPPED_TEXT
// when the stop token ended the writing.
Status flush_scanned_pages(const Database& db, ScanGroups& groups);

// Gives up the pages that wait (they count as not stored) and answers
// SCAN_STOPPED_TEXT: a scan stopped between pages writes nothing more.
Status drop_scanned_pages(ScanGroups& groups);

}  // namespace tarnel
