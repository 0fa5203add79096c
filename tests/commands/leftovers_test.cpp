// What failed or crossing commands leave on disk: a refused delete keeps
// the document whole, a failed export or upload leaves no partial file, and
// exports that cross a delete or each other leave no file that no row names.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <fstream>
#include <future>
#include <thread>

#include "platform/base/base64.hpp"
#include "platform/zip/zip_writer.hpp"
#include "tests/commands/command_harness.hpp"
#include "tests/commands/fixtures.hpp"
#include "tests/document/small_jpeg.hpp"

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class LeftoversTest : public CommandHarness {
 protected:
  std::string upload(const std::string& name, const std::string& bytes) {
    auto id = ok("upload_document_bytes", json{{"filename", name}, {"data", base64_encode(bytes)}}.dump());
    return id.is_string() ? id.get<std::string>() : "";
  }
  json page() {
    std::string jpeg(reinterpret_cast<const char*>(SMALL_JPEG), sizeof SMALL_JPEG);
    return {{"jpegBase64", base64_encode(jpeg)}, {"width", 16}, {"height", 16}, {"pageWidth", 612}, {"pageHeight", 792}};
  }
  std::string flat_export(const std::string& id, std::size_t pages = 1) {
    auto r = call("export_clean_flat", json{{"id", id}, {"pages", json::array_t(pages, page())}}.dump());
    return r.ok() ? json::parse(*r).get<std::string>() : "error: " + r.error();
  }
  void sql(const std::string& q) { sql_rows(data_dir / "tarnel.db", q); }
  std::string count(const std::string& q) { return sql_rows(data_dir / "tarnel.db", q)[0][0]; }
};

TEST_F(LeftoversTest, ARefusedDeleteKeepsTheRowsAndTheFiles) {
  std::string id = upload("keep.pdf", minimal_pdf("x"));
  ok("scan_document_text", json{{"id", id}, {"pages", {"a@example.com", "b@example.com"}}}.dump());
  std::string exported = flat_export(id, 2);
  std::string original = ok("get_document", json{{"id", id}}.dump())["original_path"];
  std::vector<fs::path> files = {original, exported, data_dir / "text" / (id + "_0.txt"), data_dir / "text" / (id + "_1.txt")};

  // Another process holds the write lock past the busy time-out.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((data_dir / "tarnel.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto locked = error_of("delete_document", json{{"id", id}}.dump());
  EXPECT_NE(locked.find("database is locked"), std::string::npos) << locked;
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  for (const auto& f : files) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_EQ(ok("get_history", R"({"offset":0,"limit":-1})").size(), 1u);

  // A refusal at the last row leaves the earlier deletions undone too.
  sql("CREATE TRIGGER refuse_delete BEFORE DELETE ON documents BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_EQ(error_of("delete_document", json{{"id", id}}.dump()), "Database error: kept");
  EXPECT_EQ(count("SELECT count(*) FROM redactions"), "2");
  EXPECT_EQ(count("SELECT count(*) FROM entities"), "2");
  EXPECT_EQ(count("SELECT count(*) FROM document_pages"), "2");
  for (const auto& f : files) EXPECT_TRUE(fs::exists(f)) << f;

  sql("DROP TRIGGER refuse_delete");
  EXPECT_EQ(ok("delete_document", json{{"id", id}}.dump()), nullptr);
  for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f;
}

TEST_F(LeftoversTest, AFileLeftByADeleteGoesWithTheNextDeleteOfItsId) {
  std::string id = upload("gone.pdf", minimal_pdf("x"));
  std::string original = ok("get_document", json{{"id", id}}.dump())["original_path"];
  // The stored copy cannot be removed while a directory stands in its place
  // holding a file; the row still goes.
  fs::remove(original);
  fs::create_directories(fs::path(original) / "inside");
  std::ofstream(data_dir / "text" / (id + "_7.txt")) << "page";
  EXPECT_EQ(ok("delete_document", json{{"id", id}}.dump()), nullptr);
  EXPECT_EQ(error_of("get_document", json{{"id", id}}.dump()), "Document not found");
  EXPECT_FALSE(fs::exists(data_dir / "text" / (id + "_7.txt")));
  EXPECT_TRUE(fs::exists(original));

  fs::remove_all(original);
  std::ofstream(original) << "left behind";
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
  auto at = bytes.find("MARKER");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'm';
  std::string bad = upload("Memo.docx", bytes);
  ok("add_manual_redaction", json{{"documentId", bad}, {"page", 0}, {"startOffset", 5}, {"endOffset", 20},
                                  {"originalText", "ana@example.com"}, {"replacement", "[x]"}, {"category", "EMAIL"}}.dump());
  ok("bulk_approve", json{{"documentId", bad}}.dump());
  auto err = error_of("export_clean", json{{"id", bad}, {"redactionRects", json::array()}}.dump());
  EXPECT_NE(err.find("CRC-32 mismatch"), std::string::npos) << err;
  EXPECT_EQ(names_in(data_dir / "clean"), std::vector<std::string>{});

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
  ok("add_manual_redaction", json{{"documentId", id}, {"page", 0}, {"startOffset", 0}, {"endOffset", 11},
                                  {"originalText", "Anna Smith "}, {"replacement", "Bo"}, {"category", "PersonName"}}.dump());
  ok("add_manual_redaction", json{{"documentId", id}, {"page", 0}, {"startOffset", 11}, {"endOffset", 15},
                                  {"originalText", "met "}, {"replacement", "b "}, {"category", "PersonName"}}.dump());
  ok("add_manual_redaction", json{{"documentId", id}, {"page", 0}, {"startOffset", 15}, {"endOffset", 18},
                                  {"originalText", "Bob"}, {"replacement", "[B]"}, {"category", "PersonName"}}.dump());
  ok("bulk_approve", json{{"documentId", id}}.dump());
  EXPECT_EQ(error_of("export_clean", json{{"id", id}, {"redactionRects", json::array()}, {"redactionMode", "text_replace"}}.dump()),
            "Export refused: 1 approved text would still be readable in the exported file (word/document.xml); "
            "nothing was exported");
  EXPECT_EQ(names_in(data_dir / "clean"), std::vector<std::string>{});
  auto doc = ok("get_document", json{{"id", id}}.dump());
  EXPECT_TRUE(doc["clean_path"].is_null()) << doc.dump();
}

TEST_F(LeftoversTest, AnExportThatFindsItsDocumentDeletedLeavesNothing) {
  std::string id = upload("cross.pdf", minimal_pdf("x"));
  std::future<std::string> exported;
  {
    // The export writes its file, then waits for the document while a
    // delete holds it and removes the rows.
    auto held = state->document_locks.lock(id);
    exported = std::async(std::launch::async, [&] { return flat_export(id); });
    for (int i = 0; i < 500 && names_in(data_dir / "clean").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(state->db.delete_document_rows(id).ok());
  }
  EXPECT_EQ(exported.get(), "error: Document not found");
  EXPECT_EQ(names_in(data_dir / "clean"), std::vector<std::string>{});
}

TEST_F(LeftoversTest, ParallelExportsOfOneDocumentShareItsName) {
  std::string id = upload("many.pdf", minimal_pdf("x"));
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 20; ++i) calls.push_back(std::async(std::launch::async, [&] { return flat_export(id); }));
  for (auto& c : calls) EXPECT_EQ(c.get(), (data_dir / "clean" / "many_redacted.pdf").string());
  EXPECT_EQ(names_in(data_dir / "clean"), std::vector<std::string>{"many_redacted.pdf"});
  EXPECT_EQ(ok("get_document", json{{"id", id}}.dump())["clean_path"], (data_dir / "clean" / "many_redacted.pdf").string());
}

TEST_F(LeftoversTest, FailedUploadsLeaveNoPartialCopy) {
  const std::string big = minimal_pdf("x" + std::string(256 * 1024, 'y'));
  fs::create_directories(root / "in");
  std::ofstream(root / "in" / "big.pdf", std::ios::binary) << big;
  std::string by_bytes, by_path;
  {
    FileSizeLimit full(16 * 1024);
    by_bytes = error_of("upload_document_bytes", json{{"filename", "big.pdf"}, {"data", base64_encode(big)}}.dump());
    by_path = error_of("upload_document", json{{"filePath", (root / "in" / "big.pdf").string()}, {"pageCount", 1}}.dump());
  }
  EXPECT_EQ(by_bytes, "Failed to write temp file: File too large (os error 27)");
  EXPECT_EQ(by_path, "Failed to copy file: File too large (os error 27)");
  for (const std::string& name : names_in(data_dir)) EXPECT_NE(name.rfind("upload_", 0), 0u) << name;
  EXPECT_EQ(names_in(data_dir / "documents"), std::vector<std::string>{});
  EXPECT_EQ(ok("get_history", R"({"offset":0,"limit":-1})").size(), 0u);
}

}  // namespace
}  // namespace tarnel::testing
