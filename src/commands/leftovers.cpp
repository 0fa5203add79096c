/*
 * Clears the data folder of files that no database row accounts for, and answers how many of each
 * kind it removed. It first removes temporary uploads, "_tmp.docx" copies and hidden ".part" files
 * in the export and page-text folders; none of these needs the database. Only when the document
 * list can be read does it go on to remove stored copies, page texts and exports that no row
 * names. If the page keys cannot be read, page texts are left alone. A line is logged only when
 * something was removed.
 */
#include "commands/leftovers.hpp"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/files.hpp"
#include "platform/base/data_layout.hpp"
#include "platform/base/log.hpp"

namespace fs = std::filesystem;

namespace tarnel {

namespace {

constexpr std::string_view kLogTarget = "commands::leftovers";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view x) { return s.size() >= x.size() && s.substr(s.size() - x.size()) == x; }

// Regular files and links in `dir`, by name; never a directory.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // Any directory error ends the listing quietly, so a missing folder yields no files rather than
  // a failure.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // symlink_status judges a link itself rather than its target, so a link is listed whatever it
    // points at.
    const auto type = it->symlink_status(type_ec).type();
    if (!type_ec && (type == fs::file_type::regular || type == fs::file_type::symlink)) out.push_back(it->path());
  }
  return out;
}

std::size_t remove_all_of(const std::vector<fs::path>& doomed) {
  std::size_t removed = 0;
  // A file that was already gone counts as removed, because remove_file_or_log answers true on
  // ENOENT.
  for (const auto& p : doomed) removed += remove_file_or_log(p, kLogTarget) ? 1 : 0;
  return removed;
}

// A decimal without sign or leading zeros.
std::optional<std::int64_t> page_number_of(std::string_view digits) {
  // "0" is accepted but "07" is refused, so a padded number never matches a page key; from_chars
  // also refuses overflow and trailing characters.
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return {};
  std::int64_t k = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
  if (ec != std::errc() || end != digits.data() + digits.size()) return {};
  return k;
}

// "{stem}_redacted.{pdf|docx}" or "{stem}_redacted_{N}.{pdf|docx}".
bool is_export_name(std::string_view name) {
  std::string_view base;
  if (ends_with(name, ".pdf")) {
    base = name.substr(0, name.size() - 4);
  } else if (ends_with(name, ".docx")) {
    base = name.substr(0, name.size() - 5);
  } else {
    return false;
  }
  // "a_redacted.pdf" matches here, and "a_redacted_2.docx" matches below: "2" parses and
  // "a_redacted" ends with "_redacted". "a_2.pdf" fails.
  if (ends_with(base, "_redacted")) return true;
  auto cut = base.rfind('_');
  if (cut == std::string_view::npos || !page_number_of(base.substr(cut + 1))) return false;
  return ends_with(base.substr(0, cut), "_redacted");
}

}  // namespace

LeftoverCounts sweep_leftovers(const AppState& state) {
  const fs::path& data_dir = state.data_dir;
  LeftoverCounts counts;

  // Temporary files: no row ever names them.
  std::vector<fs::path> doomed;
  for (const auto& p : files_in(data_dir)) {
    const std::string name = p.filename().native();
    // The size check keeps a file named exactly "_tmp.docx" (9 characters), which has no stem.
    if (starts_with(name, "upload_") || (ends_with(name, "_tmp.docx") && name.size() > 9)) doomed.push_back(p);
  }
  std::vector<fs::path> exports;
  for (const auto& p : files_in(clean_dir(data_dir))) {
    const std::string name = p.filename().native();
    if (starts_with(name, ".") && ends_with(name, ".part")) {
      doomed.push_back(p);
    } else if (is_export_name(name)) {
      exports.push_back(p);
    }
  }
  for (const auto& p : files_in(text_dir(data_dir))) {
    const std::string name = p.filename().native();
    if (starts_with(name, ".") && ends_with(name, ".part")) doomed.push_back(p);  // a page text not yet stored
  }
  counts.temporary = remove_all_of(doomed);

  // What rows name: the documents, their page rows, their exports.
  auto documents = state.db.list_documents(0, -1);
  // Without the document list every stored file would look orphaned, so nothing more is removed.
  if (documents) {
    std::set<std::string> ids;
    std::set<std::pair<std::string, std::int64_t>> pages;
    // Exports by their file name alone: the folder a row recorded may be
    // this one under another path, or where this one lay before it moved.
    std::set<std::string> export_names;
    for (const auto& d : *documents) {
      ids.insert(d.id);
      if (d.clean_path && !d.clean_path->empty()) export_names.insert(fs::path(*d.clean_path).filename().native());
    }
    // The pages' keys only: their texts may be hundreds of megabytes.
    auto keys = state.db.list_page_keys();
    // The same guard for pages: if the keys cannot be read, no page text is judged orphaned.
    const bool pages_known = keys.ok();
    if (keys) {
      for (auto& k : *keys) pages.emplace(std::move(k.document_id), k.page_number);
    }

    doomed.clear();
    for (const auto& p : files_in(documents_dir(data_dir))) {
      const std::string name = p.filename().native();
      // Stored copies are named "{id}.enc"; the id is the name without its four-character suffix.
      if (ends_with(name, ".enc") && ids.count(name.substr(0, name.size() - 4)) == 0) doomed.push_back(p);
    }
    counts.stored_copies = remove_all_of(doomed);

    if (pages_known) {
      doomed.clear();
      for (const auto& p : files_in(text_dir(data_dir))) {
        const std::string name = p.filename().native();
        if (!ends_with(name, ".txt")) continue;
        const std::string_view stem = std::string_view(name).substr(0, name.size() - 4);
        const auto cut = stem.rfind('_');
        // A name with no "_" or starting with one carries no document id and is left in place.
        if (cut == std::string_view::npos || cut == 0) continue;
        const auto page = page_number_of(stem.substr(cut + 1));
        if (!page) continue;
        // "abc_3.txt" becomes the key ("abc", 3) and is removed unless that page row exists.
        if (pages.count({std::string(stem.substr(0, cut)), *page}) == 0) doomed.push_back(p);
      }
      counts.page_texts = remove_all_of(doomed);
    }

    doomed.clear();
    for (const auto& p : exports) {
      // Matching by file name alone keeps an export a row recorded under this folder's old or
      // other path.
      if (export_names.count(p.filename().native()) == 0) doomed.push_back(p);
    }
    counts.exports = remove_all_of(doomed);
  }

  if (counts.total() > 0) {
    log_info(kLogTarget, "removed at start-up: " + std::to_string(counts.temporary) + " temporary files, " +
                             std::to_string(counts.stored_copies) + " stored copies without a document, " +
                             std::to_string(counts.page_texts) + " page texts without a page, " +
                             std::to_string(counts.exports) + " exports without a document");
  }
  return counts;
}

}  // namespace tarnel
