/*
 * Names the files and folders under the data folder and builds each document's paths from an id, a
 * page number, a token or an upload name. Every builder that takes such a name checks it with
 * is_plain_name first and answers nullopt when it holds a slash, backslash, colon or NUL, so the
 * name cannot add a path component. Temporary files get a leading dot or a suffix that sets them
 * apart from finished ones. recorded_file maps a path stored earlier back into the current data
 * folder by its last two components.
 */
#include "platform/base/data_layout.hpp"

#include <string>

namespace tarnel {

namespace fs = std::filesystem;

bool is_plain_name(std::string_view name) {
  // The explicit length of 4 keeps the NUL in the set; a plain literal would end at it.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

fs::path database_file(const fs::path& data_dir) { return data_dir / "tarnel.db"; }
fs::path instance_lock_file(const fs::path& data_dir) { return data_dir / "tarnel.lock"; }
fs::path scan_lock_file(const fs::path& data_dir) { return data_dir / "scans.lock"; }
fs::path documents_dir(const fs::path& data_dir) { return data_dir / "documents"; }
fs::path text_dir(const fs::path& data_dir) { return data_dir / "text"; }
fs::path clean_dir(const fs::path& data_dir) { return data_dir / "clean"; }
fs::path models_dir(const fs::path& data_dir) { return data_dir / "models"; }
fs::path hub_cache_dir(const fs::path& data_dir) { return data_dir / "hub-cache"; }

std::optional<fs::path> stored_copy_file(const fs::path& data_dir, std::string_view id) {
  if (!is_plain_name(id)) return std::nullopt;
  return documents_dir(data_dir) / (std::string(id) + ".enc");
}

std::optional<fs::path> page_text_file(const fs::path& data_dir, std::string_view id, std::uint64_t page) {
  if (!is_plain_name(id)) return std::nullopt;
  return text_dir(data_dir) / (std::string(id) + "_" + std::to_string(page) + ".txt");
}

std::optional<fs::path> page_text_temp_file(const fs::path& data_dir, std::string_view id, std::uint64_t page) {
  if (!is_plain_name(id)) return std::nullopt;
  // The leading dot and ".part" keep an unfinished page text apart from the finished name that
  // page_text_file gives.
  return text_dir(data_dir) / ("." + std::string(id) + "_" + std::to_string(page) + ".part");
}

std::optional<fs::path> upload_temp_file(const fs::path& data_dir, std::string_view name) {
  if (!is_plain_name(name)) return std::nullopt;
  return data_dir / ("upload_" + std::string(name));
}

std::optional<fs::path> docx_temp_file(const fs::path& data_dir, std::string_view id) {
  if (!is_plain_name(id)) return std::nullopt;
  return data_dir / (std::string(id) + "_tmp.docx");
}

std::optional<fs::path> export_temp_file(const fs::path& data_dir, std::string_view token) {
  if (!is_plain_name(token)) return std::nullopt;
  return clean_dir(data_dir) / ("." + std::string(token) + ".part");
}

// A path whose parent folder is named "documents" or "clean" is rebuilt under data_dir:
// "/x/documents/ab.enc" becomes data_dir / "documents" / "ab.enc". Any other path is returned
// unchanged.
fs::path recorded_file(const fs::path& data_dir, std::string_view recorded) {
  const fs::path path(recorded);
  const fs::path name = path.filename();
  const fs::path folder = path.parent_path().filename();
  // An empty, "." or ".." name, or one that is not plain, is returned as recorded rather than
  // joined onto a data folder.
  if (name.empty() || name == "." || name == ".." || !is_plain_name(name.native())) return path;
  if (folder == documents_dir(data_dir).filename()) return documents_dir(data_dir) / name;
  if (folder == clean_dir(data_dir).filename()) return clean_dir(data_dir) / name;
  return path;
}

}  // namespace tarnel
