// The application-data folder, written down once. Everything the core keeps
// on disk lives under it, and every path into it is made here:
//
//   DATA_DIR/
//     tarnel.db                         the database
//     tarnel.lock                       held shared by each running instance
//     scans.lock                        one byte locked per document scanning
//     documents/{id}.enc                the stored copy of each upload
//     text/{id}_{page}.txt              the text of each scanned page;
//                                       text/.{id}_{page}.part until its row
//                                       is stored
//     clean/{stem}_redacted[_N].{ext}   the exports; clean/.{uuid}.part while
//                                       one is being written
//     models/                           the entity model's files
//     hub-cache/                        the model download's cache (only for
//                                       a test hub on this machine)
//     upload_{token}_{name}             an upload by bytes, while it is stored
//     {id}_tmp.docx                     a DOCX copy, while its text is read
//
// Rows record the stored copy and the export by their absolute paths;
// those are found again by their names here (recorded_file), so a moved
// folder keeps working without its rows being rewritten.
//
// An id or name goes into a file name only as a plain name: no "/", "\",
// ":" or NUL, so that with its prefix and suffix it stays one entry of its
// folder. The functions that take one answer nothing for any other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnel {

// No "/", "\", ":" or NUL.
bool is_plain_name(std::string_view name);

std::filesystem::path database_file(const std::filesystem::path& data_dir);
std::filesystem::path instance_lock_file(const std::filesystem::path& data_dir);
std::filesystem::path scan_lock_file(const std::filesystem::path& data_dir);
std::filesystem::path documents_dir(const std::filesystem::path& data_dir);
std::filesystem::path text_dir(const std::filesystem::path& data_dir);
std::filesystem::path clean_dir(const std::filesystem::path& data_dir);
std::filesystem::path models_dir(const std::filesystem::path& data_dir);
std::filesystem::path hub_cache_dir(const std::filesystem::path& data_dir);

// documents/{id}.enc
std::optional<std::filesystem::path> stored_copy_file(const std::filesystem::path& data_dir, std::string_view id);
// text/{id}_{page}.txt
std::optional<std::filesystem::path> page_text_file(const std::filesystem::path& data_dir, std::string_view id,
                                                    std::uint64_t page);
// text/.{id}_{page}.part
std::optional<std::filesystem::path> page_text_temp_file(const std::filesystem::path& data_dir, std::string_view id,
                                                         std::uint64_t page);
// upload_{name}; the upload puts a token of its own first in `name`
std::optional<std::filesystem::path> upload_temp_file(const std::filesystem::path& data_dir, std::string_view name);
// {id}_tmp.docx
std::optional<std::filesystem::path> docx_temp_file(const std::filesystem::path& data_dir, std::string_view id);
// clean/.{token}.part
std::optional<std::filesystem::path> export_temp_file(const std::filesystem::path& data_dir, std::string_view token);

// Where a file a row recorded by its path is now. A recorded
// documents/{name} or clean/{name} is that name in this data folder's own
// documents/ or clean/, wherever the folder lay when it was recorded: the
// user may have moved it since. Any other path is answered as recorded.
std::filesystem::path recorded_file(const std::filesystem::path& data_dir, std::string_view recorded);

}  // namespace tarnel
