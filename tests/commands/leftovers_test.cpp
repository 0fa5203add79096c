// What failed or crossing commands leave on disk: a refused delete or reset
// keeps the documents whole, a failed export or upload leaves no partial
// file, exports that cross a delete or each other leave no file that no row
// names, and a moved data folder keeps its files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "commands/document_commands.hpp"
#include "platform/base/base64.hpp"
#include "platform/zip/zip_writer.hpp"
#include "tests/commands/command_harness.hpp"
#include "tests/commands/fixtures.hpp"
#include "tests/document/small_jpeg.hpp"

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sorted, so a comparison with an expected list does not depend on directory order. A missing
// directory gives an empty list, because the error code ends the loop instead of throwing.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class LeftoversTest : public CommandHarness {
 protected:
  // Returns the new id, or an empty string when the command does not answer with a JSON string, so
  // later calls on that id fail.
  std::string upload(const std::string& name, const std::string& bytes) {
    auto id = ok("upload_document_bytes", json{{"filename", name}, {"data", base64_encode(bytes)}}.dump());
    return id.is_string() ? id.get<std::string>() : "";
  }
  // Each exported page carries the same 16 by 16 JPEG on a page of 612 by 792 points.
  json page() {
    std::string jpeg(reinterpret_cast<const char*>(SMALL_JPEG), sizeof SMALL_JPEG);
    return {{"jpegBase64", base64_encode(jpeg)}, {"width", 16}, {"height", 16}, {"pageWidth", 612}, {"pageHeight", 792}};
  }
  // Sends `pages` copies of one page. A failure comes back as "error: " plus the message (e.g.
  // "error: Document not found"), so callers compare one string in either case.
  std::string flat_export(const std::string& id, std::size_t pages = 1) {
    auto r = call("export_clean_flat", json{{"id", id}, {"pages", json::array_t(pages, page())}}.dump());
    return r.ok() ? json::parse(*r).get<std::string>() : "error: " + r.error();
  }
  // Runs one statement on a separate connection and discards any rows.
  void sql(const std::string& q) { sql_rows(data_dir / "tarnel.db", q); }
  // The state started again on `dir`, as a new process would (its sweep
  // included).
  void restart(const fs::path& dir) {
    // The old state goes first, so its connection is closed before a new one opens on `dir`.
    state.reset();
    // data_dir is set before opening, so count() and sql() read the new folder's database.
    data_dir = dir;
    auto opened = open_app_state(data_dir);
    ASSERT_TRUE(opened.ok()) << opened.error();
    state = std::move(opened).value();
    // The hub cache is put back under the test root after each open.
    state->hub.cache_dir = root / "hub-cache";
  }
  // Meant for aggregate queries such as count(*), which always return one row.
  std::string count(const std::string& q) { return sql_rows(data_dir / "tarnel.db", q)[0][0]; }
};

TEST_F(LeftoversTest, ARefusedDeleteKeepsTheRowsAndTheFiles) {
  std::string id = upload("keep.pdf", minimal_pdf("x"));
  ok("scan_document_text", json{{"id", id}, {"pages", {"a@example.com", "b@example.com"}}}.dump());
  std::string exported = flat_export(id, 2);
  std::string original = ok("get_document", json{{"id", id}}.dump())["original_path"];
  // The two scanned pages give two page-text files, named by id and zero-based page number.
  std::vector<fs::path> files = {original, exported, data_dir / "text" / (id + "_0.txt"), data_dir / "text" / (id + "_1.txt")};

  // Another process holds the write lock past the busy time-out.
  sqlite3* other = nullptr;
  // A second connection with BEGIN EXCLUSIVE blocks every other connection's reads and writes
  // until it rolls back, so the delete's busy wait runs out.
  ASSERT_EQ(sqlite3_open((data_dir / "tarnel.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto locked = error_of("delete_document", json{{"id", id}}.dump());
  // Only the lock message is checked, not the command's full wording.
  EXPECT_NE(locked.find("database is locked"), std::string::npos) << locked;
  // The lock is released before the checks, so the following commands can run.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  for (const auto& f : files) EXPECT_TRUE(fs::exists(f)) << f;
  // A limit of -1 lists every row; the document is still listed.
  EXPECT_EQ(ok("get_history", R"({"offset":0,"limit":-1})").size(), 1u);

  // A refusal at the last row leaves the earlier deletions undone too.
  sql("CREATE TRIGGER refuse_delete BEFORE DELETE ON documents BEGIN SELECT RAISE(ABORT, 'kept'); END");
  // The trigger aborts any delete on documents. The counts below stay at 2, as set up by the two
  // scanned pages, so the deletions in other tables were rolled back with it.
  EXPECT_EQ(error_of("delete_document", json{{"id", id}}.dump()), "Database error: kept");
  EXPECT_EQ(count("SELECT count(*) FROM redactions"), "2");
  EXPECT_EQ(count("SELECT count(*) FROM entities"), "2");
  EXPECT_EQ(count("SELECT count(*) FROM document_pages"), "2");
  for (const auto& f : files) EXPECT_TRUE(fs::exists(f)) << f;

  sql("DROP TRIGGER refuse_delete");
  // With the trigger dropped, the same delete succeeds, answers null and removes all four files.
  EXPECT_EQ(ok("delete_document", json{{"id", id}}.dump()), nullptr);
  for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f;
}

TEST_F(LeftoversTest, AResetTheDatabaseRefusesKeepsEveryFileAndRow) {
  std::string id = upload("kept.pdf", minimal_pdf("x"));
  ok("scan_document_text", json{{"id", id}, {"pages", {"a@example.com", "b@example.com"}}}.dump());
  std::string exported = flat_export(id, 2);
  std::string original = ok("get_document", json{{"id", id}}.dump())["original_path"];
  std::vector<fs::path> files = {original, exported, data_dir / "text" / (id + "_0.txt"), data_dir / "text" / (id + "_1.txt")};

  // Another connection holds a write transaction past the busy time-out.
  state->db.set_busy_timeout(200);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((data_dir / "tarnel.db").c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE plus an insert gives the other connection a write transaction that the reset
  // cannot get past.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO audit_log (action, created_at) VALUES ('x', 'y')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(error_of("reset_app_data"), "DB reset failed: database is locked");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  for (const auto& f : files) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_EQ(ok("get_history", R"({"offset":0,"limit":-1})").size(), 1u);
  EXPECT_EQ(ok("get_document_text", json{{"id", id}, {"page", 1}}.dump()), "b@example.com");
  EXPECT_TRUE(call("get_document_bytes", json{{"id", id}}.dump()).ok());
  EXPECT_EQ(count("SELECT count(*) FROM document_pages"), "2");
  EXPECT_EQ(count("SELECT count(*) FROM redactions"), "2");

  // Once the other connection has rolled back, the reset succeeds, removes every file and empties
  // all five tables.
  EXPECT_EQ(ok("reset_app_data"), nullptr);
  for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f;
  for (const char* table : {"documents", "document_pages", "redactions", "entities", "audit_log"}) {
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), "0") << table;
  }
}

// A reset killed anywhere (kill -9 of the process) leaves either every row
// with every file, or files that no row names, which the next start
// removes: never a row without its files.
TEST_F(LeftoversTest, AResetKilledPartWayLeavesNoRowWithoutItsFiles) {
  runtime.reset();  // no worker threads across the fork
  // 1000 pages per document make the reset remove 3000 page files, so it runs long enough for
  // kills to land part way through.
  constexpr int kDocuments = 3, kPages = 1000;
  // Writes rows straight through the database layer, with one stored copy, one export and a text
  // file per page for each document.
  auto fill = [&](const fs::path& dir) {
    restart(dir);
    for (const char* d : {"documents", "text", "clean"}) fs::create_directories(dir / d);
    for (int n = 0; n < kDocuments; ++n) {
      const std::string id = "doc-" + std::to_string(n);
      const fs::path copy = dir / "documents" / (id + ".enc");
      // The file contents are arbitrary; only the files' existence is checked.
      std::ofstream(copy) << "copy";
      ASSERT_TRUE(state->db.insert_document(id, id + ".pdf", "pdf", "h", kPages, copy.string()).ok());
      std::vector<PageScan> pages(kPages);
      for (int k = 0; k < kPages; ++k) {
        pages[k].document_id = id;
        pages[k].page_number = k;
        pages[k].raw_text = "page text";
        std::ofstream(dir / "text" / (id + "_" + std::to_string(k) + ".txt")) << "page text";
      }
      ASSERT_TRUE(state->db.store_page_scans(id, pages, false).ok());
      std::ofstream(dir / "clean" / (id + "_redacted.pdf")) << "export";
      ASSERT_TRUE(state->db.set_clean_path(id, (dir / "clean" / (id + "_redacted.pdf")).string()).ok());
    }
  };
  // Counts the files in the three folders the rows name.
  auto files_under = [](const fs::path& dir) {
    std::size_t n = 0;
    for (const char* d : {"documents", "text", "clean"}) n += names_in(dir / d).size();
    return n;
  };
  // 3 × (1000 + 2) = 3006: per document, one copy, one export and 1000 page texts.
  const std::size_t all_files = kDocuments * (kPages + 2);

  // A reset left to finish gives its length; the kills then fall at points
  // along it.
  std::set<std::string> outcomes;
  std::chrono::microseconds whole{0};
  // -1 runs first and lets the reset finish to measure `whole`. Each later value is the fraction
  // of that time after which SIGKILL lands; e.g. with whole = 80 ms, 0.5 kills at about 40 ms.
  for (double at : {-1.0, 0.1, 0.3, 0.5, 0.7, 0.8, 0.9, 0.95}) {
    const fs::path dir = root / ("kill-" + std::to_string(at));
    fill(dir);
    // The parent's state is dropped before the fork, so only the child holds a connection during
    // the reset.
    state.reset();
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child opens its own state as a new process would. _exit skips the destructors and exit
      // handlers copied from the parent.
      auto opened = open_app_state(dir);
      if (opened.ok()) (void)reset_app_data(**opened);
      ::_exit(0);
    }
    if (at < 0) {
      ::waitpid(child, nullptr, 0);
      whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    } else {
      // The time is measured from before the fork, so it includes the child's open as the measured
      // run did.
      std::this_thread::sleep_until(started + std::chrono::microseconds(static_cast<long>(whole.count() * at)));
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    // Counted before restart, because the start-up sweep removes files that no row names.
    const std::size_t left_by_reset = files_under(dir);

    restart(dir);
    const std::string documents = count("SELECT count(*) FROM documents");
    const std::string pages = count("SELECT count(*) FROM document_pages");
    // Only two end states pass: no rows and no files left after the sweep, or every row with all
    // 3006 files.
    if (documents == "0") {
      EXPECT_EQ(pages, "0") << at;
      EXPECT_EQ(files_under(dir), 0u) << at;
      // Tells a reset that removed its files itself from one whose leftover files the sweep
      // removed.
      outcomes.insert(left_by_reset == 0 ? "reset" : "files swept");
    } else {
      EXPECT_EQ(documents, std::to_string(kDocuments)) << at;
      EXPECT_EQ(pages, std::to_string(kDocuments * kPages)) << at;
      EXPECT_EQ(files_under(dir), all_files) << at;
      outcomes.insert("kept");
    }
  }
  // Whichever the kills hit, the state the sweep is there for is also made
  // by hand: the rows gone, part of the files removed.
  const fs::path dir = root / "by-hand";
  fill(dir);
  // Rows cleared and the text folder removed leave 3 × 2 = 6 files that no row names; the restart
  // must remove all of them.
  ASSERT_TRUE(state->db.clear_all_tables().ok());
  fs::remove_all(dir / "text");
  ASSERT_EQ(files_under(dir), std::size_t{kDocuments * 2});
  restart(dir);
  EXPECT_EQ(files_under(dir), 0u);
  std::string seen;
  for (const auto& o : outcomes) seen += o + "; ";
  // The outcomes are recorded, not asserted, because timing decides which ones occur.
  RecordProperty("outcomes", seen);
}

// The data folder moved as a whole (renamed): every copy, page text and
// export stays at start-up, and the documents open, export and delete as
// before, though their rows still name the old paths.
TEST_F(LeftoversTest, AMovedFolderKeepsItsFilesAndItsDocumentsWork) {
  const std::string pdf_bytes = minimal_pdf("Mail ana@example.com");
  std::string pdf = upload("moved.pdf", pdf_bytes);
  ok("scan_document_text", json{{"id", pdf}, {"pages", {"Mail ana@example.com"}}}.dump());
  const std::string pdf_export = flat_export(pdf);
  // The export name is the uploaded file's stem plus "_redacted".
  ASSERT_EQ(fs::path(pdf_export).filename(), "moved_redacted.pdf");

  fs::create_directories(root / "in");
  {
    auto zip = ZipWriter::create(root / "in" / "Memo.docx");
    ASSERT_TRUE(zip.ok());
    (void)zip->start_entry("word/document.xml", ZipMethod::Deflate, 0, 0644);
    (void)zip->write(
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>"
        "Mail ana@example.com</w:t></w:r></w:p></w:body></w:document>");
    ASSERT_TRUE(zip->finish().ok());
  }
  std::ifstream in(root / "in" / "Memo.docx", std::ios::binary);
  std::string docx = upload("Memo.docx", std::string(std::istreambuf_iterator<char>(in), {}));
  ok("add_manual_redaction", json{{"documentId", docx}, {"page", 0}, {"startOffset", 5}, {"endOffset", 20},
                                  {"originalText", "ana@example.com"}, {"replacement", "[x]"}, {"category", "EMAIL"}}.dump());
  ok("bulk_approve", json{{"documentId", docx}}.dump());
  ASSERT_TRUE(call("export_clean", json{{"id", docx}, {"redactionRects", json::array()}}.dump()).ok());
  const fs::path old_dir = data_dir;
  // Sorted byte order: "Memo" comes before "moved" because uppercase 'M' sorts before lowercase
  // 'm'.
  const std::vector<std::string> exports = {"Memo_redacted.docx", "moved_redacted.pdf"};
  ASSERT_EQ(names_in(data_dir / "clean"), exports);

  // The state is closed before the rename, so no connection stays open on the old path.
  state.reset();
  fs::create_directories(root / "elsewhere");
  fs::rename(old_dir, root / "elsewhere" / "data");
  restart(root / "elsewhere" / "data");
  EXPECT_EQ(names_in(data_dir / "clean"), exports);
  // min and max give the sorted order of the two ids, which names_in returns.
  EXPECT_EQ(names_in(data_dir / "documents"), (std::vector<std::string>{std::min(pdf, docx) + ".enc",
                                                                        std::max(pdf, docx) + ".enc"}));
  // Only the scanned PDF has page text.
  EXPECT_EQ(names_in(data_dir / "text"), std::vector<std::string>{pdf + "_0.txt"});
  // The rows are not rewritten; what the commands answer is where the files are.
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE clean_path LIKE '" + old_dir.string() + "/%'"), "2");
  auto doc = ok("get_document", json{{"id", pdf}}.dump());
  // The answer is built from the current data_dir, not taken from the row.
  EXPECT_EQ(doc["original_path"], (data_dir / "documents" / (pdf + ".enc")).string());
  EXPECT_EQ(doc["clean_path"], (data_dir / "clean" / "moved_redacted.pdf").string());
  for (const auto& row : ok("get_history", R"({"offset":0,"limit":-1})")) {
    EXPECT_EQ(fs::path(row["clean_path"].get<std::string>()).parent_path(), data_dir / "clean") << row.dump();
    // open_file accepts each path the history answers.
    EXPECT_EQ(ok("open_file", json{{"path", row["clean_path"]}}.dump()), nullptr);
  }

  // The document opens, reads and exports again under its own names.
  auto bytes = base64_decode(ok("get_document_bytes", json{{"id", pdf}}.dump()).get<std::string>());
  ASSERT_TRUE(bytes.ok());
  // The stored copy reads back as the exact bytes that were uploaded.
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), pdf_bytes);
  EXPECT_EQ(ok("extract_docx_text", json{{"id", docx}}.dump())[0], "Mail ana@example.com\n");
  // A new export writes over the same name, so the folder still holds two files.
  EXPECT_EQ(flat_export(pdf), (data_dir / "clean" / "moved_redacted.pdf").string());
  EXPECT_EQ(ok("export_clean", json{{"id", docx}, {"redactionRects", json::array()}}.dump()),
            (data_dir / "clean" / "Memo_redacted.docx").string());
  EXPECT_EQ(names_in(data_dir / "clean"), exports);

  // Deleting finds the files where they are.
  EXPECT_EQ(ok("delete_document", json{{"id", docx}}.dump()), nullptr);
  EXPECT_EQ(names_in(data_dir / "clean"), std::vector<std::string>{"moved_redacted.pdf"});
  // The DOCX's export and copy go; the PDF's stay.
  EXPECT_EQ(names_in(data_dir / "documents"), std::vector<std::string>{pdf + ".enc"});
}

TEST_F(LeftoversTest, AFileLeftByADeleteGoesWithTheNextDeleteOfItsId) {
  std::string id = upload("gone.pdf", minimal_pdf("x"));
  std::string original = ok("get_document", json{{"id", id}}.dump())["original_path"];
  // The stored copy cannot be removed while a directory stands in its place
  // holding a file; the row still goes.
  fs::remove(original);
  fs::create_directories(fs::path(original) / "inside");
  // A page-text file with no page row is still removed by the delete of its id.
  std::ofstream(data_dir / "text" / (id + "_7.txt")) << "page";
  EXPECT_EQ(ok("delete_document", json{{"id", id}}.dump()), nullptr);
  EXPECT_EQ(error_of("get_document", json{{"id", id}}.dump()), "Document not found");
  EXPECT_FALSE(fs::exists(data_dir / "text" / (id + "_7.txt")));
  EXPECT_TRUE(fs::exists(original));

  fs::remove_all(original);
  // A file put back at the copy's path after the row is gone.
  std::ofstream(original) << "left behind";
  // With no row left, a second delete of the id still answers null and removes the file at that
  // path.
  EXPECT_EQ(ok("delete_document", json{{"id", id}}.dump()), nullptr);
  EXPECT_FALSE(fs::exists(original));
}

TEST_F(LeftoversTest, AnExportFailingLateLeavesNoFileAndNoDrift) {
  // A DOCX whose last entry fails its CRC check, read after the main part
  // has been written out.
  fs::create_directories(root / "in");
  auto path = root / "in" / "Memo.docx";
  {
    auto zip = ZipWriter::create(path);
    ASSERT_TRUE(zip.ok());
    (void)zip->start_entry("word/document.xml", ZipMethod::Deflate, 0, 0644);
    (void)zip->write(std::string(
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>"
        "Mail ana@example.com</w:t></w:r></w:p></w:body></w:document>") + std::string(200000, ' '));
    (void)zip->start_entry("word/late.xml", ZipMethod::Stored, 0, 0644);
    (void)zip->write("<late>MARKER</late>");
    ASSERT_TRUE(zip->finish().ok());
  }
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The late entry is stored uncompressed, so MARKER appears literally in the ZIP bytes; changing
  // one byte makes the entry's CRC fail.
  auto at = bytes.find("MARKER");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'm';
  std::string bad = upload("Memo.docx", bytes);
  ok("add_manual_redaction", json{{"documentId", bad}, {"page", 0}, {"startOffset", 5}, {"endOffset", 20},
                                  {"originalText", "ana@example.com"}, {"replacement", "[x]"}, {"category", "EMAIL"}}.dump());
  ok("bulk_approve", json{{"documentId", bad}}.dump());
  auto err = error_of("export_clean", json{{"id", bad}, {"redactionRects", json::array()}}.dump());
  // Only the CRC message is checked; no partial export may remain in clean.
  EXPECT_NE(err.find("CRC-32 mismatch"), std::string::npos) << err;
  EXPECT_EQ(names_in(data_dir / "clean"), std::vector<std::string>{});

  // Puts 'M' back to make a valid archive; because the failed export left nothing, this one writes
  // Memo_redacted.docx alone.
  std::string good = upload("Memo.docx", bytes.substr(0, at) + "M" + bytes.substr(at + 1));
  auto out = ok("export_clean", json{{"id", good}, {"redactionRects", json::array()}}.dump());
  EXPECT_EQ(fs::path(out.get<std::string>()).filename(), "Memo_redacted.docx");
  EXPECT_EQ(names_in(data_dir / "clean"), std::vector<std::string>{"Memo_redacted.docx"});
}

TEST_F(LeftoversTest, ARefusedDocxExportLeavesNothing) {
  // The new texts of two approved findings spell a third approved text
  // where they meet, so the written file would still read it.
  fs::create_directories(root / "in");
  auto path = root / "in" / "Note.docx";
  {
    auto zip = ZipWriter::create(path);
    ASSERT_TRUE(zip.ok());
    (void)zip->start_entry("word/document.xml", ZipMethod::Deflate, 0, 0644);
    (void)zip->write(
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t "
        "xml:space=\"preserve\">Anna Smith met </w:t></w:r><w:r><w:t>Bob.</w:t></w:r></w:p></w:body></w:document>");
    ASSERT_TRUE(zip->finish().ok());
  }
  std::ifstream in(path, std::ios::binary);
  std::string id = upload("Note.docx", std::string(std::istreambuf_iterator<char>(in), {}));
  // In "Anna Smith met Bob.", offsets 0 to 11 are "Anna Smith ", 11 to 15 "met " and 15 to 18
  // "Bob", across the two runs. The replacements "Bo" and "b " join into "Bob ", which contains
  // the approved text "Bob".
  ok("add_manual_redaction", json{{"documentId", id}, {"page", 0}, {"startOffset", 0}, {"endOffset", 11},
                                  {"originalText", "Anna Smith "}, {"replacement", "Bo"}, {"category", "PersonName"}}.dump());
  ok("add_manual_redaction", json{{"documentId", id}, {"page", 0}, {"startOffset", 11}, {"endOffset", 15},
                                  {"originalText", "met "}, {"replacement", "b "}, {"category", "PersonName"}}.dump());
  ok("add_manual_redaction", json{{"documentId", id}, {"page", 0}, {"startOffset", 15}, {"endOffset", 18},
                                  {"originalText", "Bob"}, {"replacement", "[B]"}, {"category", "PersonName"}}.dump());
  ok("bulk_approve", json{{"documentId", id}}.dump());
  // In text_replace mode the check counts one approved text left readable, and nothing is written.
  EXPECT_EQ(error_of("export_clean", json{{"id", id}, {"redactionRects", json::array()}, {"redactionMode", "text_replace"}}.dump()),
            "Export refused: 1 approved text would still be readable in the exported file (word/document.xml); "
            "nothing was exported");
  EXPECT_EQ(names_in(data_dir / "clean"), std::vector<std::string>{});
  auto doc = ok("get_document", json{{"id", id}}.dump());
  // The refused export does not set clean_path.
  EXPECT_TRUE(doc["clean_path"].is_null()) << doc.dump();
}

TEST_F(LeftoversTest, AnExportThatFindsItsDocumentDeletedLeavesNothing) {
  std::string id = upload("cross.pdf", minimal_pdf("x"));
  std::future<std::string> exported;
  {
    // The export writes its file, then waits for the document while a
    // delete holds it and removes the rows.
    auto held = state->document_locks.lock(id);
    // The export runs on another thread, writes its file, then waits for the document lock the
    // test holds.
    exported = std::async(std::launch::async, [&] { return flat_export(id); });
    // Waits up to 500 × 10 ms = 5 s for the export's file to appear.
    for (int i = 0; i < 500 && names_in(data_dir / "clean").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The rows are deleted while the lock is held; leaving the block releases the lock to the
    // waiting export.
    ASSERT_TRUE(state->db.delete_document_rows(id).ok());
  }
  // The export then finds no document, answers not found and removes the file it wrote.
  EXPECT_EQ(exported.get(), "error: Document not found");
  EXPECT_EQ(names_in(data_dir / "clean"), std::vector<std::string>{});
}

TEST_F(LeftoversTest, ParallelExportsOfOneDocumentShareItsName) {
  std::string id = upload("many.pdf", minimal_pdf("x"));
  std::vector<std::future<std::string>> calls;
  // Twenty exports of one document run at once; each future is read before `id` goes out of scope.
  for (int i = 0; i < 20; ++i) calls.push_back(std::async(std::launch::async, [&] { return flat_export(id); }));
  // Every call answers the same path, and only one file exists afterwards.
  for (auto& c : calls) EXPECT_EQ(c.get(), (data_dir / "clean" / "many_redacted.pdf").string());
  EXPECT_EQ(names_in(data_dir / "clean"), std::vector<std::string>{"many_redacted.pdf"});
  EXPECT_EQ(ok("get_document", json{{"id", id}}.dump())["clean_path"], (data_dir / "clean" / "many_redacted.pdf").string());
}

TEST_F(LeftoversTest, FailedUploadsLeaveNoPartialCopy) {
  // The 256 KiB body is far over the 16 KiB limit below.
  const std::string big = minimal_pdf("x" + std::string(256 * 1024, 'y'));
  fs::create_directories(root / "in");
  std::ofstream(root / "in" / "big.pdf", std::ios::binary) << big;
  std::string by_bytes, by_path;
  {
    // Both upload paths run under the same limit; error 27 is the system's "File too large".
    FileSizeLimit full(16 * 1024);
    by_bytes = error_of("upload_document_bytes", json{{"filename", "big.pdf"}, {"data", base64_encode(big)}}.dump());
    by_path = error_of("upload_document", json{{"filePath", (root / "in" / "big.pdf").string()}, {"pageCount", 1}}.dump());
  }
  EXPECT_EQ(by_bytes, "Failed to write temp file: File too large (os error 27)");
  EXPECT_EQ(by_path, "Failed to copy file: File too large (os error 27)");
  // Neither upload leaves a temporary file named with the upload_ prefix.
  for (const std::string& name : names_in(data_dir)) EXPECT_NE(name.rfind("upload_", 0), 0u) << name;
  EXPECT_EQ(names_in(data_dir / "documents"), std::vector<std::string>{});
  // A failed upload adds no row.
  EXPECT_EQ(ok("get_history", R"({"offset":0,"limit":-1})").size(), 0u);
}

}  // namespace
}  // namespace tarnel::testing
