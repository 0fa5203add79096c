// The document commands: upload, scan, reads, manual redaction, export,
// opening a file, deletion and reset. Each takes its arguments already read
// and answers its result or its failure text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/opener.hpp"
#include "pipeline/bridge_records.hpp"
#include "pipeline/types.hpp"
#include "platform/base/command_call.hpp"
#include "platform/base/result.hpp"
#include "storage/records.hpp"

namespace tarnel {

// Uploads.
Result<std::string> upload_document(AppState& state, const std::string& file_path, std::int32_t page_count);
Result<std::string> upload_document_bytes(AppState& state, const std::string& filename, const std::string& data);

// The scan of the page texts of one document, with "scan-progress" before
// each page and "llm-progress" from the entity model. Answers the number of
// findings. A stop requested on `stop` ends it between two pages (or while
// a group of pages is written) with "Scan stopped: the application is
// stopping": the pages stored before stay whole, as after any failed scan,
// and the document keeps its status and page count. While one scan of a
// document runs, in this instance or another on the same folder, another is
// refused with SCAN_ALREADY_RUNNING before it touches anything. Only a
// document still "processing" (never scanned, or its scan cut off) is
// scanned; any other is refused with SCAN_ALREADY_DONE, an unknown or
// deleted one (or one removed during the scan) with "Document not found",
// leaving no page file.
inline constexpr std::string_view SCAN_ALREADY_RUNNING = "A scan of this document is already running";
inline constexpr std::string_view SCAN_ALREADY_DONE = "This document has already been scanned";
Result<std::int32_t> scan_document_text(AppState& state, EventSink& events, const std::string& id,
                                        const std::vector<std::string>& pages, std::stop_token stop = {});
// The page text with each finding replaced by its replacement, taken from
// the highest start down, built in one pass. A finding whose span is empty,
// reversed, past the end, reaching into a finding replaced after it, or not
// on character boundaries leaves the text unchanged.
std::string cleaned_page_text(const std::string& text, const std::vector<Detection>& findings);
// "Found {} PII entities across {} pages".
std::string format_scan_summary(std::uint64_t findings, std::uint64_t pages);

// Reads.
Result<Document> get_document(AppState& state, const std::string& id);
Result<std::vector<DocumentPage>> get_document_pages(AppState& state, const std::string& document_id);
Result<std::string> get_document_text(AppState& state, const std::string& id, std::uint32_t page);
Result<std::string> get_document_bytes(AppState& state, const std::string& id);
Result<std::vector<Entity>> get_document_entities(AppState& state, const std::string& document_id);
Result<std::vector<EntitySummary>> get_entity_summary(AppState& state);
Result<std::vector<std::string>> extract_docx_text(AppState& state, const std::string& id);

// A finding marked by hand; answers the new redaction id.
Result<std::string> add_manual_redaction(AppState& state, const std::string& document_id, std::int32_t page,
                                         std::int32_t start_offset, std::int32_t end_offset,
                                         const std::string& original_text, const std::string& replacement,
                                         const std::string& category);

// Exports; each answers the written path.
Result<std::string> export_clean(AppState& state, const std::string& id, const std::vector<RedactionRect>& rects,
                                 const std::optional<std::string>& mode);
// Page images decoded before the export (the dispatcher decodes them while
// it reads the request), by page index; none where the page's own base64
// text is still to be decoded. The bytes live in `text`, the request text
// they were decoded over, in `buffers`, or in `sent`, the JPEG bytes the page
// sent ahead of the call.
struct PredecodedImages {
  std::vector<std::optional<Result<std::span<const std::uint8_t>>>> pages;
  std::string text;
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<std::string> sent;
};
// The page images are taken over so that each base64 text can be released
// as soon as it is decoded, and every image once it is written.
Result<std::string> export_clean_flat(AppState& state, const std::string& id, std::vector<PageImageData> pages,
                                      PredecodedImages predecoded = {});

// Opens an existing regular file with the desktop's default program.
Status open_file(Opener& opener, const std::string& path);

// Deletion of one document, and of all documents.
Status delete_document(AppState& state, const std::string& id);
Status reset_app_data(AppState& state);

}  // namespace tarnel
