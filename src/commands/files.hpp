// File and path helpers shared by the command bodies. Failures carry the
// operating system's text: "No such file or directory (os error 2)".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/fd.hpp"  // read_whole_file, read_regular_file
#include "platform/base/result.hpp"
#include "storage/records.hpp"

namespace tarnel {

// The text after the last "/", "\" or ":" (all of it when none is there).
std::string_view final_component(std::string_view name);

// Creates or truncates the file and writes all of `data`.
Status write_whole_file(const std::filesystem::path& path, std::string_view data);

// Creates the directory and its parents; an existing directory is fine.
Status create_dirs(const std::filesystem::path& path);

// Removes one file, ignoring any failure.
void remove_file_quietly(const std::filesystem::path& path);

// Removes one file; a file that is there but cannot be removed is logged
// by path under `log_target`. Answers false only for that case.
bool remove_file_or_log(const std::filesystem::path& path, std::string_view log_target);

// Flushes a written file's data to the disk (fsync), then its directory's
// entry once it has been renamed (sync_directory).
Status sync_file(const std::filesystem::path& path);
Status sync_directory(const std::filesystem::path& dir);

// The path as text for the database: "" when it is not valid UTF-8.
std::string path_record_text(const std::filesystem::path& path);

// The row with its stored copy and export paths where those files are in
// `data_dir` now (recorded_file, platform/base/data_layout.hpp); the row
// itself is not rewritten.
Document with_located_files(const std::filesystem::path& data_dir, Document doc);

}  // namespace tarnel
