#include "commands/document_commands.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/files.hpp"
#include "commands/scan_claim.hpp"
#include "commands/scan_groups.hpp"
#include "document/docx_reader.hpp"
#include "document/docx_redactor.hpp"
#include "document/flattened_pdf.hpp"
#include "document/redactor.hpp"
#include "document/upload.hpp"
#include "llm/llm_state.hpp"
#include "pipeline/detect.hpp"
#include "platform/base/base64.hpp"
#include "platform/base/data_layout.hpp"
#include "platform/base/json_write.hpp"
#include "platform/base/log.hpp"
#include "platform/base/os_error.hpp"
#include "platform/base/private_file.hpp"
#include "platform/base/uuid.hpp"
#include "platform/unicode/utf8.hpp"
#include "platform/unicode/white_space.hpp"

namespace fs = std::filesystem;

namespace tarnel {

namespace {

const std::vector<std::string>& pattern_set_codes() {
  static const std::vector<std::string> codes = {"global", "us", "eu", "br", "de"};
  return codes;
}

Error prefixed(std::string_view prefix, const std::string& cause) { return fail(std::string(prefix) + cause); }

// find_document with the usual two failures of the document commands; its
// files where they are now (a moved data folder included).
Result<Document> lookup_document(const AppState& state, const std::string& id) {
  auto found = state.db.find_document(id);
  if (!found) return prefixed("Database error: ", found.error());
  if (!found->has_value()) return fail("Document not found");
  return with_located_files(state.data_dir, std::move(**found));
}

std::string scan_progress_payload(const std::string& id, std::uint32_t page, std::uint32_t total, bool llm_active) {
  JsonWriter w;
  w.begin_object()
      .key("documentId").value(id)
      .key("llmActive").value(llm_active)
      .key("page").value(page)
      .key("phase").value(llm_active ? "llm" : "heuristic")
      .key("totalPages").value(total)
      .end_object();
  return w.take();
}

std::string llm_progress_payload(const std::string& id, std::uint32_t page, std::size_t count,
                                 std::string_view phase) {
  JsonWriter w;
  w.begin_object()
      .key("documentId").value(id)
      .key("page").value(page)
      .key("phase").value(phase)
      .key("tokensGenerated").value(static_cast<std::uint64_t>(count))
      .end_object();
  return w.take();
}

// For an id already found to be a plain name.
fs::path page_text_path(const AppState& state, const std::string& id, std::uint64_t page) {
  return *page_text_file(state.data_dir, id, page);
}

}  // namespace

std::string cleaned_page_text(const std::string& text, const std::vector<Detection>& findings) {
  std::vector<const Detection*> order;
  order.reserve(findings.size());
  for (const auto& d : findings) order.push_back(&d);
  std::stable_sort(order.begin(), order.end(),
                   [](const Detection* a, const Detection* b) { return a->start_offset > b->start_offset; });
  // From the highest start down, the findings that replace: each must end
  // by the start of the one replaced after it (the end of the text for the
  // first). An empty or reversed span, or one that would cut a character,
  // is no replacement: the text stays as it is for that finding.
  std::vector<const Detection*> replaced;
  std::size_t limit = text.size();
  for (const Detection* d : order) {
    if (d->start_offset < d->end_offset && d->end_offset <= limit && is_char_boundary(text, d->start_offset) &&
        is_char_boundary(text, d->end_offset)) {
      replaced.push_back(d);
      limit = d->start_offset;
    }
  }
  // Then the text is built once, front to back: copying the rest of the
  // page at every replacement would cost findings times the page.
  std::size_t size = text.size();
  for (const Detection* d : replaced) size = size - (d->end_offset - d->start_offset) + d->replacement.size();
  std::string out;
  out.reserve(size);
  std::size_t at = 0;
  for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
    const Detection& d = **it;
    out.append(text, at, d.start_offset - at);
    out += d.replacement;
    at = d.end_offset;
  }
  out.append(text, at, std::string::npos);
  return out;
}

std::string format_scan_summary(std::uint64_t findings, std::uint64_t pages) {
  return "Found " + std::to_string(findings) + " PII entities across " + std::to_string(pages) + " pages";
}

// ---------------------------------------------------------------- uploads

namespace {

// The longest name the folder takes (NAME_MAX of its file system).
std::size_t longest_name_in(const fs::path& dir) {
  long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

// "{stem}{suffix}" cut to at most `limit` bytes: the stem gives way, at a
// character boundary, and the suffix stays whole. None when the suffix
// alone is too long.
std::optional<std::string> fitted_name(std::string_view stem, std::string_view suffix, std::size_t limit) {
  if (suffix.size() > limit) return std::nullopt;
  std::size_t keep = std::min(stem.size(), limit - suffix.size());
  while (keep > 0 && keep < stem.size() && !is_char_boundary(stem, keep)) --keep;
  std::string name(stem.substr(0, keep));
  name += suffix;
  return name;
}

// The file name of a path: its last component with "/" and "\" as
// separators, empty and "." components skipped; "..", a drive ("C:") or a
// name that is not valid text gives "unknown".
std::string upload_name_of(std::string_view path) {
  std::string_view last;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find_first_of("/\\", pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(pos, next - pos);
    if (!part.empty() && part != ".") last = part;
    pos = next + 1;
  }
  bool drive = last.size() == 2 && last[1] == ':' &&
               ((last[0] >= 'A' && last[0] <= 'Z') || (last[0] >= 'a' && last[0] <= 'z'));
  if (last.empty() || last == ".." || drive || !is_valid_utf8(last)) return "unknown";
  return std::string(last);
}

}  // namespace

Result<std::string> upload_document(AppState& state, const std::string& file_path, std::int32_t page_count) {
  // The type check comes first; a path it accepts is read only when the
  // system would see all of it (no NUL).
  if (file_path.find('\0') != std::string::npos && upload_file_type(file_path)) {
    return fail("Failed to read file: " + os_error_text(EINVAL));
  }
  return store_upload(file_path, upload_name_of(file_path), page_count, state.data_dir, state.db, &state.docx_jobs);
}

Result<std::string> upload_document_bytes(AppState& state, const std::string& filename, const std::string& data) {
  auto bytes = base64_decode(data);
  if (!bytes) return prefixed("Failed to decode base64 data: ", bytes.error());
  std::string_view name = final_component(filename);
  if (name.find('\0') != std::string_view::npos) return prefixed("Failed to write temp file: ", os_error_text(EINVAL));
  // The temporary name is cut to fit the folder; the extension, which tells
  // the file's type, stays whole. The document keeps its whole name.
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) dot = name.size();
  // Each upload has a name of its own ("upload_{token}_{name}"): two
  // uploads of one name, in this instance or another on the same folder,
  // never write or store each other's bytes.
  const std::string token = uuid_v4() + "_";
  const std::size_t taken = std::string_view("upload_").size() + token.size();
  const std::size_t limit = longest_name_in(state.data_dir);
  std::optional<std::string> fitted =
      limit > taken ? fitted_name(name.substr(0, dot), name.substr(dot), limit - taken) : std::nullopt;
  if (!fitted) return prefixed("Failed to write temp file: ", os_error_text(ENAMETOOLONG));
  std::optional<fs::path> temp_name = upload_temp_file(state.data_dir, token + *fitted);
  if (!temp_name) return prefixed("Failed to write temp file: ", os_error_text(EINVAL));
  const fs::path& temp = *temp_name;
  std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto w = write_whole_file(temp, view); !w) {
    // Not when the name is taken by something other than a file.
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(temp, ec))) remove_file_quietly(temp);
    return prefixed("Failed to write temp file: ", w.error());
  }
  std::vector<std::uint8_t>().swap(*bytes);
  auto id = store_upload(temp, filename, 0, state.data_dir, state.db, &state.docx_jobs);
  remove_file_quietly(temp);
  return id;
}

// ---------------------------------------------------------------- scan

namespace {

// "{id}_{k}.txt" with k a decimal without sign or leading zeros; answers k.
std::optional<std::uint64_t> page_file_index(std::string_view name, std::string_view id) {
  if (name.size() <= id.size() + 5 || name.substr(0, id.size()) != id || name[id.size()] != '_') return {};
  if (name.substr(name.size() - 4) != ".txt") return {};
  std::string_view digits = name.substr(id.size() + 1, name.size() - id.size() - 5);
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return {};
  std::uint64_t k = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
  if (ec != std::errc() || end != digits.data() + digits.size()) return {};
  return k;
}

// Every page text file of the id from page `from` on.
void remove_page_files_from(const AppState& state, const std::string& id, std::uint64_t from) {
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(text_dir(state.data_dir), ec), end; !ec && it != end; it.increment(ec)) {
    auto k = page_file_index(it->path().filename().native(), id);
    if (k && *k >= from) doomed.push_back(it->path());
  }
  for (const auto& p : doomed) remove_file_or_log(p, "commands::document");
}

// Where a page's text is written before its row is stored.
fs::path page_temp_path(const AppState& state, const std::string& id, std::uint64_t page) {
  return *page_text_temp_file(state.data_dir, id, page);
}

// Whether the document's row is known to be gone (deleted, or a reset).
bool document_gone(const AppState& state, const std::string& id) {
  auto found = state.db.find_document(id);
  return found && !found->has_value();
}

}  // namespace

Result<std::int32_t> scan_document_text(AppState& state, EventSink& events, const std::string& id,
                                        const std::vector<std::string>& pages, std::stop_token stop) {
  if (!is_plain_name(id)) return fail("Document not found");
  // One scan of a document at a time: a second one would remove and store
  // rows under the first. The key cannot be a plain id (":").
  if (!state.document_locks.try_hold(id + ":scan")) return fail(std::string(SCAN_ALREADY_RUNNING));
  PathLocks::Guard scan_hold(state.document_locks, id + ":scan");
  // And one across the instances on this folder.
  auto claim = claim_scan(state.data_dir, id);
  if (!claim) return claim.take_error();
  if (!claim->held()) return fail(std::string(SCAN_ALREADY_RUNNING));
  // Read under the claim: only a scan ends "processing". A document no scan
  // has completed is scanned (again, after one cut off): the first store
  // removes what the earlier scan stored, and its files go with it. Any
  // other has its findings: a scan would store a second set.
  auto doc = lookup_document(state, id);
  if (!doc) return doc.take_error();
  if (doc->status != "processing") return fail(std::string(SCAN_ALREADY_DONE));
  LlmState& llm = *state.llm_state;
  const bool llm_active = llm.enabled.load() && is_model_loaded(llm);

  if (auto made = create_dirs(text_dir(state.data_dir)); !made) return prefixed("Failed to create text dir: ", made.error());

  const auto total_pages = static_cast<std::uint32_t>(pages.size());
  ScanGroups groups;
  groups.document_id = id;
  groups.stop = stop;
  // A page's text is written under a temporary name and takes its own once
  // its row is stored: a file never says what its row does not, even after
  // a kill. Pages [published, written) have a temporary file.
  std::size_t published = 0;
  std::size_t written = 0;
  auto publish = [&]() -> Status {
    for (; published < groups.stored_pages; ++published) {
      const fs::path own = page_text_path(state, id, published);
      if (::rename(page_temp_path(state, id, published).c_str(), own.c_str()) != 0) {
        Error e = prefixed("Failed to write text: ", last_os_error_text());
        remove_file_quietly(own);  // not an earlier text beside the new row
        ++published;
        return e;
      }
    }
    return {};
  };
  // Every way out after a failure: no temporary file stays, and a document
  // removed meanwhile (deleted, reset) is not found, with no file of it left.
  auto end_scan = [&](Error cause) -> Error {
    for (std::size_t k = published; k < written; ++k) remove_file_quietly(page_temp_path(state, id, k));
    if (document_gone(state, id)) {
      remove_page_files_from(state, id, 0);
      return fail("Document not found");
    }
    return cause;
  };
  // Stores through `store`, then publishes the texts of the pages stored.
  // The first store has removed the earlier scan's page rows: the files of
  // the pages from `next` on (not written by this scan yet) go too.
  auto stored_through = [&](std::uint64_t next, auto store) -> Status {
    const bool first = groups.first_write;
    Status st = store();
    if (first && (!groups.first_write || groups.stored_pages > 0)) remove_page_files_from(state, id, next);
    if (Status shown = publish(); !shown && st) return shown;
    return st;
  };
  for (std::uint32_t n = 0; n < total_pages; ++n) {
    // Stopped: the pages that wait go unstored with their text files, so
    // everything stored is whole pages of this scan.
    if (stop.stop_requested()) return end_scan(drop_scanned_pages(groups).take_error());
    const std::string& text = pages[n];
    events.emit("scan-progress", scan_progress_payload(id, n, total_pages, llm_active));

    written = n + 1;  // a partial file goes too
    if (auto w = write_whole_file(page_temp_path(state, id, n), text); !w) {
      Error cause = prefixed("Failed to write text: ", w.error());
      // The pages detected before this one stay stored. Nothing stored yet:
      // the earlier rows stay as they are.
      if (!groups.waiting.empty()) {
        if (Status stored = stored_through(n, [&] { return flush_scanned_pages(state.db, groups); }); !stored) {
          return end_scan(stored.take_error());
        }
      }
      return end_scan(std::move(cause));
    }

    std::vector<Detection> findings;
    if (llm.enabled.load()) {
      ModelPageLock lock(llm);
      const GlinerModel* model = lock.model();
      LlmProgressCallback progress = [&events, &id, n](std::size_t count, std::string_view phase) {
        events.emit("llm-progress", llm_progress_payload(id, n, count, phase));
      };
      findings = detect_page(text, n, pattern_set_codes(), model, model != nullptr ? &progress : nullptr, stop);
    } else {
      findings = detect_page(text, n, pattern_set_codes(), nullptr, nullptr);
    }
    // A stop during the detection may have cut the model short: this page
    // is not stored either.
    if (stop.stop_requested()) {
      groups.unstored.push_back(static_cast<std::int32_t>(n));
      return end_scan(drop_scanned_pages(groups).take_error());
    }

    // The page row, its cleaned text and every finding are stored together:
    // all of the page or nothing of it.
    PageScan scan;
    scan.document_id = id;
    scan.page_number = static_cast<std::int32_t>(n);
    scan.raw_text = text;
    scan.cleaned_text = cleaned_page_text(text, findings);
    scan.findings.reserve(findings.size());
    for (Detection& d : findings) {
      ScannedFinding f;
      f.redaction_id = std::move(d.id);
      f.entity_id = uuid_v4();
      f.page = static_cast<std::int32_t>(n);
      f.start_offset = static_cast<std::int32_t>(d.start_offset);
      f.end_offset = static_cast<std::int32_t>(d.end_offset);
      f.normalized_text = std::string(trim_white_space(d.original_text));
      f.original_text = std::move(d.original_text);
      f.replacement = std::move(d.replacement);
      f.category = category_name(d.category);
      f.detection_layer = std::move(d.detection_layer);
      f.confidence = d.confidence;
      scan.findings.push_back(std::move(f));
    }
    if (Status stored = stored_through(n + 1, [&] { return add_scanned_page(state.db, groups, std::move(scan)); });
        !stored) {
      return end_scan(stored.take_error());
    }
  }
  if (stop.stop_requested()) return end_scan(drop_scanned_pages(groups).take_error());
  if (Status stored = stored_through(total_pages, [&] { return flush_scanned_pages(state.db, groups); }); !stored) {
    return end_scan(stored.take_error());
  }
  const std::int64_t total = groups.stored_findings;

  if (auto r = state.db.update_page_count(id, static_cast<std::int32_t>(total_pages)); !r) {
    return prefixed("Failed to update page count: ", r.error());
  }
  if (auto r = state.db.update_document_status(id, "review", static_cast<std::int32_t>(total)); !r) {
    return prefixed("Failed to update document: ", r.error());
  }
  // An update of a row no longer there changes nothing and succeeds.
  if (document_gone(state, id)) return end_scan(fail("Document not found"));
  (void)state.db.insert_audit_entry(id, "scan_complete",
                                    format_scan_summary(static_cast<std::uint64_t>(total), total_pages));
  return static_cast<std::int32_t>(total);
}

// ---------------------------------------------------------------- reads

Result<Document> get_document(AppState& state, const std::string& id) { return lookup_document(state, id); }

Result<std::vector<DocumentPage>> get_document_pages(AppState& state, const std::string& document_id) {
  auto r = state.db.list_pages(document_id);
  if (!r) return prefixed("Database error: ", r.error());
  return std::move(r).value();
}

Result<std::string> get_document_text(AppState& state, const std::string& id, std::uint32_t page) {
  std::optional<fs::path> path = page_text_file(state.data_dir, id, page);
  if (!path) return prefixed("Failed to read page text: ", os_error_text(ENOENT));
  auto r = read_regular_file(*path);
  if (!r) return prefixed("Failed to read page text: ", r.error());
  if (!is_valid_utf8(*r)) return fail("Failed to read page text: stream did not contain valid UTF-8");
  return std::move(r).value();
}

Result<std::string> get_document_bytes(AppState& state, const std::string& id) {
  auto doc = lookup_document(state, id);
  if (!doc) return doc.take_error();
  auto bytes = read_regular_file(doc->original_path);
  if (!bytes) return prefixed("Failed to read file: ", bytes.error());
  return base64_encode(std::string_view(*bytes));
}

Result<std::vector<Entity>> get_document_entities(AppState& state, const std::string& document_id) {
  auto r = state.db.list_entities(document_id);
  if (!r) return prefixed("Database error: ", r.error());
  return std::move(r).value();
}

Result<std::vector<EntitySummary>> get_entity_summary(AppState& state) {
  auto r = state.db.summarize_entities();
  if (!r) return prefixed("Database error: ", r.error());
  return std::move(r).value();
}

// ---------------------------------------------------------------- manual redaction

Result<std::string> add_manual_redaction(AppState& state, const std::string& document_id, std::int32_t page,
                                         std::int32_t start_offset, std::int32_t end_offset,
                                         const std::string& original_text, const std::string& replacement,
                                         const std::string& category) {
  if (auto doc = lookup_document(state, document_id); !doc) return doc.take_error();
  std::string redaction_id = uuid_v4();
  if (auto r = state.db.insert_redaction(redaction_id, document_id, page, start_offset, end_offset, original_text,
                                         replacement, category, "manual", 1.0);
      !r) {
    // Deleted since it was looked up.
    if (document_gone(state, document_id)) return fail("Document not found");
    return prefixed("Failed to add redaction: ", r.error());
  }
  (void)state.db.insert_entity(uuid_v4(), document_id, original_text, trim_white_space(original_text), category,
                               page, start_offset, end_offset, 1.0, "manual");
  auto rows = state.db.list_redactions(document_id);
  if (!rows) return prefixed("DB error: ", rows.error());
  if (auto r = state.db.update_document_status(document_id, "review", static_cast<std::int32_t>(rows->size())); !r) {
    return prefixed("DB error: ", r.error());
  }
  return redaction_id;
}

// ---------------------------------------------------------------- DOCX text

namespace {

// The stored copy, opened for reading when it is a regular file.
Result<Fd> open_stored_copy(const std::string& path) {
  Result<Fd> fd = open_fd(path, O_RDONLY | O_NONBLOCK);  // a FIFO does not wait for a writer
  if (!fd) return fd.take_error();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(last_os_error_text());
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  return fd;
}

// Copies `in` to a new private file at `dest` in pieces, so that no whole
// copy is held; on any failure nothing of `dest` stays (it holds the
// document's personal data). The answer is the command's message.
Status copy_to_temp(int in, const fs::path& dest) {
  auto opened = open_private_output(dest);
  if (!opened) return prefixed("Failed to write temp file: ", opened.error());
  Fd out(*opened);
  auto failed = [&](std::string_view prefix, const std::string& cause) -> Status {
    out = Fd();
    remove_file_quietly(dest);
    return prefixed(prefix, cause);
  };
  std::vector<char> buffer(1 << 20);
  for (;;) {
    Result<std::size_t> n = read_some(in, buffer.data(), buffer.size());
    if (!n) return failed("Failed to read file: ", n.error());
    if (*n == 0) break;
    if (Status w = write_fully(out.get(), buffer.data(), *n); !w) return failed("Failed to write temp file: ", w.error());
  }
  if (Status closed = out.close(); !closed) return failed("Failed to write temp file: ", closed.error());
  return {};
}

}  // namespace

Result<std::vector<std::string>> extract_docx_text(AppState& state, const std::string& id) {
  auto doc = lookup_document(state, id);
  if (!doc) return doc.take_error();
  if (doc->file_type != "docx") return fail("Not a DOCX document");
  auto source = open_stored_copy(doc->original_path);
  if (!source) return prefixed("Failed to read file: ", source.error());
  // The id matched a row exactly, so it is one store_upload made; still,
  // only a plain component may name a file here.
  std::optional<fs::path> temp_name = docx_temp_file(state.data_dir, doc->id);
  if (!temp_name) return fail("Document not found");
  const fs::path& temp = *temp_name;
  auto hold = state.file_locks.lock(temp.native());
  if (Status copied = copy_to_temp(source->get(), temp); !copied) return copied.take_error();
  *source = Fd();
  auto pages = read_docx_text(temp, &state.docx_jobs);
  remove_file_quietly(temp);
  if (!pages) return prefixed("Failed to extract DOCX text: ", pages.error());
  std::vector<std::string> out;
  out.reserve(pages->size());
  for (auto& p : *pages) out.push_back(std::move(p.text));
  return out;
}

// ---------------------------------------------------------------- exports

namespace {

// Whether a row other than `self_id` names the file at `path` (a located
// path) as its clean copy.
bool clean_path_shared(const AppState& state, const std::string& self_id, const std::string& path) {
  auto all = state.db.list_documents(0, -1);
  if (!all) return true;  // unknown: keep the file rather than lose another's export
  for (const auto& d : *all) {
    if (d.id != self_id && d.clean_path && recorded_file(state.data_dir, *d.clean_path) == fs::path(path)) return true;
  }
  return false;
}

// The stem of a stored file name: its final component before the last ".".
std::string export_stem(std::string_view filename) {
  std::string_view last = final_component(filename);
  auto dot = last.rfind('.');
  return std::string(dot == std::string_view::npos ? last : last.substr(0, dot));
}

// The refusal of a flattened export without every page.
std::string flat_export_page_count_error(std::int32_t document_pages, std::size_t sent) {
  std::string text = "The document has ";
  if (document_pages > 0) {
    text += std::to_string(document_pages) + (document_pages == 1 ? " page" : " pages");
  } else {
    text += "at least one page";
  }
  return text + " but " + std::to_string(sent) + (sent == 1 ? " was" : " were") +
         " sent for export; nothing was exported.";
}

// An export path chosen and held until the export has been recorded.
struct ExportTarget {
  fs::path path;
  std::string name;
  PathLocks* locks = nullptr;
  ExportTarget() = default;
  ExportTarget(ExportTarget&& o) noexcept : path(std::move(o.path)), name(std::move(o.name)), locks(o.locks) { o.locks = nullptr; }
  ExportTarget(const ExportTarget&) = delete;
  ~ExportTarget() {
    if (locks != nullptr) locks->release(path.native());
  }
};

// "{stem}_redacted.{ext}" when no other document's export holds that name,
// else "{stem}_redacted_2.{ext}", "_3", ...: a name is free when no file is
// there and no other row names it, or when it is this document's own. A
// long stem is shortened so that every name fits the folder. A name whose
// status cannot be read (other than for its absence) is an error.
Result<ExportTarget> choose_export_path(AppState& state, const Document& doc, const std::string& stem,
                                        std::string_view ext) {
  fs::path dir = clean_dir(state.data_dir);
  const std::size_t limit = longest_name_in(dir);
  std::vector<std::string> others;
  if (auto all = state.db.list_documents(0, -1)) {
    for (const auto& d : *all) {
      if (d.id != doc.id && d.clean_path) others.push_back(recorded_file(state.data_dir, *d.clean_path).native());
    }
  }
  for (std::uint64_t n = 1;; ++n) {
    const std::string suffix =
        "_redacted" + (n == 1 ? std::string() : "_" + std::to_string(n)) + "." + std::string(ext);
    std::optional<std::string> name = fitted_name(stem, suffix, limit);
    if (!name) return prefixed("Failed to save export: ", os_error_text(ENAMETOOLONG));
    fs::path candidate = dir / *name;
    const std::string text = path_record_text(candidate);
    bool own = doc.clean_path && *doc.clean_path == text && !text.empty();
    bool named_by_other = std::find(others.begin(), others.end(), text) != others.end() && !text.empty();
    struct stat st {};
    bool exists = ::lstat(candidate.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return prefixed("Failed to save export: ", last_os_error_text());
    if (named_by_other || (exists && !own)) continue;
    if (!state.file_locks.try_hold(candidate.native())) continue;  // another export is renaming onto it
    ExportTarget target;
    target.path = std::move(candidate);
    target.name = std::move(*name);
    target.locks = &state.file_locks;
    return target;
  }
}

// A private name in clean/ that the export is written under until it is
// complete: a dot file with another extension, so no export name is ever one.
fs::path export_temp_path(const AppState& state) { return *export_temp_file(state.data_dir, uuid_v4()); }

// Removes the temporary file on every way out unless it was renamed.
struct TempFile {
  fs::path path;
  bool kept = false;
  ~TempFile() {
    if (!kept) remove_file_quietly(path);
  }
};

// Puts a written export under its final name and records it. Holding the
// document's lock: the row is read again, so an export whose document was
// deleted meanwhile leaves nothing, and two exports of one document take
// its own name one after the other.
Result<std::string> commit_export(AppState& state, const std::string& id, TempFile& temp, std::string_view ext,
                                  std::string_view audit_prefix) {
  if (auto synced = sync_file(temp.path); !synced) return prefixed("Failed to save export: ", synced.error());
  auto hold = state.document_locks.lock(id);
  auto doc = lookup_document(state, id);
  if (!doc) return doc.take_error();
  auto chosen = choose_export_path(state, *doc, export_stem(doc->filename), ext);
  if (!chosen) return chosen.take_error();
  ExportTarget target = std::move(chosen).value();
  const bool own = doc->clean_path && *doc->clean_path == path_record_text(target.path);
  if (::rename(temp.path.c_str(), target.path.c_str()) != 0) {
    return prefixed("Failed to save export: ", last_os_error_text());
  }
  temp.kept = true;
  (void)sync_directory(target.path.parent_path());
  if (auto r = state.db.set_clean_path(doc->id, path_record_text(target.path)); !r) {
    // A new name no row will ever name is not left behind.
    if (!own) remove_file_quietly(target.path);
    return prefixed("Database error: ", r.error());
  }
  // The previous export under another name (a "_2" name that became free,
  // a DOCX exported again as a PDF) is no longer named by this row: it goes,
  // unless it lies outside clean/ or another row names it.
  if (doc->clean_path && !doc->clean_path->empty() && *doc->clean_path != path_record_text(target.path)) {
    const fs::path previous(*doc->clean_path);
    if (previous.parent_path() == target.path.parent_path() && !clean_path_shared(state, doc->id, *doc->clean_path)) {
      remove_file_or_log(previous, "commands::document");
    }
  }
  (void)state.db.insert_audit_entry(doc->id, "export", std::string(audit_prefix) + target.name);
  return utf8_lossy(target.path.native());
}

}  // namespace

Result<std::string> export_clean(AppState& state, const std::string& id, const std::vector<RedactionRect>& rects,
                                 const std::optional<std::string>& mode) {
  const bool text_replace = mode && *mode == "text_replace";
  auto doc = lookup_document(state, id);
  if (!doc) return doc.take_error();
  auto bytes = read_regular_file(doc->original_path);
  if (!bytes) return prefixed("Failed to read file: ", bytes.error());
  if (auto made = create_dirs(clean_dir(state.data_dir)); !made) return prefixed("Failed to create clean dir: ", made.error());
  std::span<const std::uint8_t> input(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  TempFile temp{export_temp_path(state)};
  if (doc->file_type == "docx") {
    auto rows = state.db.list_redactions(id);
    if (!rows) return prefixed("Database error: ", rows.error());
    if (auto w = redact_docx(input, *rows, temp.path, text_replace, &state.docx_jobs); !w) return w.take_error();
    return commit_export(state, doc->id, temp, "docx", "Exported redacted version: ");
  }
  if (auto w = redact_pdf_overlay(input, rects, temp.path, text_replace); !w) return w.take_error();
  return commit_export(state, doc->id, temp, "pdf", "Exported redacted version: ");
}

Result<std::string> export_clean_flat(AppState& state, const std::string& id, std::vector<PageImageData> pages,
                                      PredecodedImages predecoded) {
  auto doc = lookup_document(state, id);
  if (!doc) return doc.take_error();
  // The flattened copy holds only the pages sent: it must have every page
  // of the document, as many as its row counts (the scan sets the count;
  // without one, any number but none).
  if (pages.empty() || (doc->page_count > 0 && pages.size() != static_cast<std::size_t>(doc->page_count))) {
    return fail(flat_export_page_count_error(doc->page_count, pages.size()));
  }
  if (auto made = create_dirs(clean_dir(state.data_dir)); !made) return prefixed("Failed to create clean dir: ", made.error());
  std::vector<std::vector<std::uint8_t>> decoded;  // pages decoded here
  decoded.reserve(pages.size());
  std::vector<PageImageView> images;
  images.reserve(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    PageImageData& page = pages[i];
    std::span<const std::uint8_t> jpeg;
    if (i < predecoded.pages.size() && predecoded.pages[i]) {
      auto& early = *predecoded.pages[i];
      if (!early) return prefixed("Failed to decode image: ", early.error());
      jpeg = *early;
    } else {
      auto bytes = base64_decode(page.jpegBase64);
      if (!bytes) return prefixed("Failed to decode image: ", bytes.error());
      decoded.push_back(std::move(bytes).value());
      jpeg = decoded.back();
    }
    std::string().swap(page.jpegBase64);  // each base64 text goes once decoded
    images.push_back(PageImageView{jpeg, page.width, page.height, page.pageWidth, page.pageHeight});
  }
  TempFile temp{export_temp_path(state)};
  if (auto w = write_flattened_pdf_views(images, temp.path); !w) return w.take_error();
  std::vector<PageImageView>().swap(images);
  std::vector<std::vector<std::uint8_t>>().swap(decoded);
  { PredecodedImages released = std::move(predecoded); }  // and the request text they lie in
  return commit_export(state, doc->id, temp, "pdf", "Exported flattened redacted version: ");
}

// ---------------------------------------------------------------- open

Status open_file(Opener& opener, const std::string& path) {
  // The system would see the path only up to a NUL: another file.
  if (path.find('\0') != std::string::npos) return prefixed("Failed to open file: ", os_error_text(EINVAL));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return prefixed("Failed to open file: ", last_os_error_text());
  if (!S_ISREG(st.st_mode)) return fail("Failed to open file: not a regular file");
  if (auto r = opener.open(path); !r) return prefixed("Failed to open file: ", r.error());
  return {};
}

// ---------------------------------------------------------------- deletion

namespace {

constexpr std::string_view kLogTarget = "commands::document";

}  // namespace

Status delete_document(AppState& state, const std::string& id) {
  auto hold = state.document_locks.lock(id);
  auto found = state.db.find_document(id);
  if (!found) return prefixed("DB error: ", found.error());
  if (found->has_value()) **found = with_located_files(state.data_dir, std::move(**found));
  // The rows go first, in one transaction: a database that refuses leaves
  // the document whole, files included.
  if (auto r = state.db.delete_document_rows(id); !r) return prefixed("Database error: ", r.error());

  // Then its files. One that cannot be removed is logged and stays; a later
  // delete of the same id finds it again by its id-made name.
  if (found->has_value()) {
    const Document& doc = **found;
    if (!doc.original_path.empty()) remove_file_or_log(doc.original_path, kLogTarget);
    if (doc.clean_path && !doc.clean_path->empty() && !clean_path_shared(state, doc.id, *doc.clean_path)) {
      remove_file_or_log(*doc.clean_path, kLogTarget);
    }
  }
  std::optional<fs::path> copy = stored_copy_file(state.data_dir, id);
  if (!copy || id.empty()) return {};
  remove_file_or_log(*copy, kLogTarget);
  // A DOCX copy an extraction cut short (a crash) left behind.
  if (auto docx_temp = docx_temp_file(state.data_dir, id)) remove_file_or_log(*docx_temp, kLogTarget);
  // Every page file of the id, whatever the page count says: a rescan with
  // fewer pages leaves the higher ones behind.
  remove_page_files_from(state, id, 0);
  return {};
}

Status reset_app_data(AppState& state) {
  // The rows first, all at once: a database that refuses leaves the files
  // they name. Files left after the rows went (a removal that fails, a kill
  // part-way) are named by no row, and the start-up sweep takes them.
  if (auto r = state.db.clear_all_tables(); !r) return prefixed("DB reset failed: ", r.error());
  for (const fs::path& dir : {text_dir(state.data_dir), clean_dir(state.data_dir), documents_dir(state.data_dir)}) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) log_warn(kLogTarget, "could not remove " + dir.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace tarnel
