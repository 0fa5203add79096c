// Small documents for the command tests: a one-page PDF written by hand and
// a DOCX built with the project's ZIP writer.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "platform/zip/zip_writer.hpp"
#include "tests/pdf_objects.hpp"

namespace tarnel::testing {

// Builds a one-page PDF of Letter size (612 by 792 points) whose content stream shows `text` in
// 12-point Helvetica at (72, 700). The references 2 0 R to 5 0 R rely on each entry of `objects`
// becoming the object numbered by its position from 1.
inline std::string minimal_pdf(const std::string& text) {
  // `text` goes between the parentheses unchanged. The /Length below is taken from this string's
  // size, so the stream's stated byte count matches what it holds.
  std::string content = "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  return pdf_of(objects, "%PDF-1.4\n");
}

// A DOCX whose body holds one paragraph per entry of `paragraphs`.
inline void write_docx(const std::filesystem::path& path, const std::vector<std::string>& paragraphs) {
  std::string body;
  // Each entry becomes one paragraph holding one run. xml:space="preserve" keeps leading and
  // trailing spaces, and `p` is inserted without XML escaping, so a caller can place raw markup in
  // the body.
  for (const auto& p : paragraphs) body += "<w:p><w:r><w:t xml:space=\"preserve\">" + p + "</w:t></w:r></w:p>";
  std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
      body + "</w:body></w:document>";
  // Names the content type of word/document.xml; any other .xml part gets the default
  // application/xml.
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"xml\" "
      "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
  // Only a failed create or a failed finish throws; the results of start_entry and write are
  // discarded.
  auto zip = ZipWriter::create(path);
  if (!zip) throw std::runtime_error(zip.error());
  (void)zip->start_entry("[Content_Types].xml", ZipMethod::Deflate, 0, 0644);
  (void)zip->write(types);
  (void)zip->start_entry("word/document.xml", ZipMethod::Deflate, 0, 0644);
  (void)zip->write(document);
  if (auto r = zip->finish(); !r) throw std::runtime_error(r.error());
}

// Writes past RLIMIT_FSIZE fail as on a full disk, for this process only.
class FileSizeLimit {
 public:
  // Only the soft limit changes; the hard limit read by getrlimit is kept, so the destructor can
  // raise the soft limit back. SIGXFSZ is ignored before the limit drops, so a write that crosses
  // the limit returns an error (EFBIG) instead of the signal's default action ending the process.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  // Undoes the constructor's two steps in reverse order.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  // Both limits as they were before the constructor lowered the soft one.
  rlimit saved_{};
  // The handler that signal() returned, put back on destruction.
  sighandler_t previous_ = SIG_DFL;
};

// One SQL statement on the database file, outside the application's
// connection (for checks and for injecting failures).
inline std::vector<std::vector<std::string>> sql_rows(const std::filesystem::path& db, const std::string& sql) {
  // Opens a new connection on every call, so a lock or transaction held by the application's
  // connection is met here as by any other process.
  sqlite3* handle = nullptr;
  std::vector<std::vector<std::string>> rows;
  if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK) throw std::runtime_error("open");
  // Waits up to 5000 ms for another connection's lock before a statement gives up as busy.
  sqlite3_busy_timeout(handle, 5000);
  sqlite3_stmt* stmt = nullptr;
  // With a null tail pointer, only the first statement in `sql` is compiled and run.
  if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(handle);
    // The handle is closed before throwing so a failed prepare leaves no connection open.
    sqlite3_close(handle);
    throw std::runtime_error(msg);
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    // Every column is read as text, so numbers come back in decimal form, e.g. count(*) as "2".
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      auto* t = sqlite3_column_text(stmt, i);
      // SQL NULL is returned as the string "<null>".
      row.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
    }
    rows.push_back(std::move(row));
  }
  // Statement and connection are released before the rows are returned.
  sqlite3_finalize(stmt);
  sqlite3_close(handle);
  return rows;
}

}  // namespace tarnel::testing
