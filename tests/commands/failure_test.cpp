// Failures that work as root: a file standing where a folder must be, and a
// database trigger that refuses an insert. Plus commands run side by side.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include <httplib.h>

#include "platform/base/base64.hpp"
#include "platform/base/sha256.hpp"
#include "tests/commands/command_harness.hpp"
#include "tests/commands/fixtures.hpp"
#include "tests/document/small_jpeg.hpp"

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FailureTest : public CommandHarness {
 protected:
  // The bytes travel as base64. A non-string answer gives an empty id, so later calls on it fail
  // within the same test.
  std::string upload(const std::string& name, const std::string& bytes) {
    auto id = ok("upload_document_bytes", json{{"filename", name}, {"data", base64_encode(bytes)}}.dump());
    return id.is_string() ? id.get<std::string>() : "";
  }
  // Runs raw SQL against the application's database file, used here to install triggers.
  void sql(const std::string& q) { sql_rows(data_dir / "tarnel.db", q); }
  // One page image for a flattened export.
  json one_page() {
    // The byte array is copied into a string before base64 encoding.
    std::string jpeg(reinterpret_cast<const char*>(SMALL_JPEG), sizeof SMALL_JPEG);
    return json::array(
        {{{"jpegBase64", base64_encode(jpeg)}, {"width", 16}, {"height", 16}, {"pageWidth", 612}, {"pageHeight", 792}}});
  }
};

TEST_F(FailureTest, AFileWhereAFolderMustBe) {
  std::string id = upload("a.pdf", minimal_pdf("x"));
  // Plain files named "text" and "clean" occupy the names of the folders the commands create, so
  // creation fails with EEXIST.
  std::ofstream(data_dir / "text") << "in the way";
  std::ofstream(data_dir / "clean") << "in the way";
  // The system's own words, as for the documents folder of an upload.
  EXPECT_EQ(error_of("scan_document_text", json{{"id", id}, {"pages", {"a"}}}.dump()),
            "Failed to create text dir: File exists (os error 17)");
  EXPECT_EQ(error_of("export_clean_flat", json{{"id", id}, {"pages", one_page()}}.dump()),
            "Failed to create clean dir: File exists (os error 17)");
  EXPECT_EQ(error_of("export_clean", json{{"id", id}, {"redactionRects", json::array()}}.dump()),
            "Failed to create clean dir: File exists (os error 17)");
  auto doc = ok("get_document", json{{"id", id}}.dump());
  // The failed commands leave the document where the upload put it.
  EXPECT_EQ(doc["status"], "processing");

  // Each upload by bytes writes under a name of its own: a folder of the
  // plain name is in no one's way, and stays.
  fs::create_directories(data_dir / "upload_b.pdf");
  // Empty data decodes to zero bytes and is refused as not a PDF. The untouched upload_b.pdf
  // folder shows that the upload wrote under another name.
  EXPECT_EQ(error_of("upload_document_bytes", R"({"filename":"b.pdf","data":""})"),
            "This file cannot be read as a PDF. It may be damaged.");
  EXPECT_TRUE(fs::is_directory(data_dir / "upload_b.pdf"));

  fs::remove(data_dir / "text");
  // "text" is a folder again, but page 0's file name is now taken by a directory, so folder
  // creation passes and the write fails with EISDIR.
  fs::create_directories(data_dir / "text" / (id + "_0.txt"));
  EXPECT_EQ(error_of("scan_document_text", json{{"id", id}, {"pages", {"a"}}}.dump()),
            "Failed to write text: Is a directory (os error 21)");
}

// A stored copy that became something other than a regular file (a FIFO
// nobody writes, a link to an endless device) is refused before a byte of
// it is read, by every command that reads it.
TEST_F(FailureTest, AStoredCopyThatIsNoRegularFileIsNotRead) {
  std::string pdf = upload("a.pdf", minimal_pdf("x"));
  fs::create_directories(root / "in");
  write_docx(root / "in" / "m.docx", {"Hello"});
  std::string docx = ok("upload_document", json{{"filePath", (root / "in" / "m.docx").string()}, {"pageCount", 0}}.dump());
  const fs::path pdf_copy = data_dir / "documents" / (pdf + ".enc");
  const fs::path docx_copy = data_dir / "documents" / (docx + ".enc");
  // Round 0 puts a FIFO with no writer in place of each stored copy, where opening or reading
  // would block. Round 1 puts a link to /dev/zero, whose reads never end.
  for (int round = 0; round < 2; ++round) {
    fs::remove(pdf_copy);
    fs::remove(docx_copy);
    if (round == 0) {
      ASSERT_EQ(::mkfifo(pdf_copy.c_str(), 0600), 0);
      ASSERT_EQ(::mkfifo(docx_copy.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", pdf_copy);
      fs::create_symlink("/dev/zero", docx_copy);
    }
    const std::string refusal = "Failed to read file: not a regular file";
    EXPECT_EQ(error_of("get_document_bytes", json{{"id", pdf}}.dump()), refusal) << round;
    EXPECT_EQ(error_of("export_clean", json{{"id", pdf}, {"redactionRects", json::array()}}.dump()), refusal) << round;
    EXPECT_EQ(error_of("export_clean", json{{"id", docx}, {"redactionRects", json::array()}}.dump()), refusal) << round;
    EXPECT_EQ(error_of("extract_docx_text", json{{"id", docx}}.dump()), refusal) << round;
  }
  // The temporary .docx copy that the docx commands use is not left behind after the refusal.
  EXPECT_FALSE(fs::exists(data_dir / (docx + "_tmp.docx")));
}

TEST_F(FailureTest, ARefusedInsertStopsTheScanAtThatPage) {
  std::string id = upload("t.pdf", minimal_pdf("x"));
  // The trigger fires only for this exact text, so page 0's insert succeeds and page 1 aborts.
  sql("CREATE TRIGGER refuse AFTER INSERT ON redactions WHEN NEW.original_text = 'stop@example.com' "
      "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
  auto err = error_of("scan_document_text",
                      json{{"id", id}, {"pages", {"ok@example.com", "x stop@example.com y", "never@example.com"}}}.dump());
  EXPECT_EQ(err, "Failed to store redaction: refused by trigger");
  // Page 0 is whole; nothing of page 1 reached the database; page 2 never ran.
  auto pages = ok("get_document_pages", json{{"documentId", id}}.dump());
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0]["page_number"], 0);
  auto reds = ok("get_redactions", json{{"documentId", id}}.dump());
  ASSERT_EQ(reds.size(), 1u);
  EXPECT_EQ(reds[0]["original_text"], "ok@example.com");
  auto doc = ok("get_document", json{{"id", id}}.dump());
  EXPECT_EQ(doc["status"], "processing");
  // The page count stays 0 and no scan_complete row is written, because the scan never finished.
  EXPECT_EQ(doc["page_count"], 0);
  EXPECT_TRUE(sql_rows(data_dir / "tarnel.db", "SELECT 1 FROM audit_log WHERE action='scan_complete'").empty());

  // This trigger has no condition, so every entity insert is refused.
  sql("CREATE TRIGGER refuse_entity BEFORE INSERT ON entities BEGIN SELECT RAISE(ABORT, 'no entities'); END");
  EXPECT_EQ(error_of("scan_document_text", json{{"id", id}, {"pages", {"ok@example.com"}}}.dump()),
            "Failed to store entity: no entities");
  // The manual road ignores a refused entity insert.
  auto manual = ok("add_manual_redaction", json{{"documentId", id}, {"page", 0}, {"startOffset", 0}, {"endOffset", 1},
                                                {"originalText", "x"}, {"replacement", "y"}, {"category", "z"}}.dump());
  EXPECT_TRUE(manual.is_string());

  // Setting clean_path is refused, which surfaces with the generic database error prefix.
  sql("CREATE TRIGGER refuse_export BEFORE UPDATE OF clean_path ON documents BEGIN SELECT RAISE(ABORT, 'no export'); END");
  EXPECT_EQ(error_of("export_clean_flat", json{{"id", id}, {"pages", one_page()}}.dump()), "Database error: no export");
}

TEST_F(FailureTest, TwoScansAtOnceEachAnswerTheirOwnCount) {
  std::string a = upload("a.pdf", minimal_pdf("a"));
  std::string b = upload("b.pdf", minimal_pdf("b"));
  // Each of a's 40 pages holds one address and each of b's two, so the scans answer 40 and 80.
  std::vector<std::string> pa(40, "write to one@example.com"), pb(40, "x two@example.com y three@example.com");
  auto fa = std::async(std::launch::async, [&] { return call("scan_document_text", json{{"id", a}, {"pages", pa}}.dump()); });
  auto fb = std::async(std::launch::async, [&] { return call("scan_document_text", json{{"id", b}, {"pages", pb}}.dump()); });
  auto ra = fa.get(), rb = fb.get();
  ASSERT_TRUE(ra.ok() && rb.ok());
  EXPECT_EQ(*ra, "40");
  EXPECT_EQ(*rb, "80");
  EXPECT_EQ(ok("get_redactions", json{{"documentId", a}}.dump()).size(), 40u);
  EXPECT_EQ(ok("get_redactions", json{{"documentId", b}}.dump()).size(), 80u);
  auto events = sink.events();
  // One event per scanned page: 40 pages plus 40 pages make 80.
  EXPECT_EQ(events.size(), 80u);
}

TEST_F(FailureTest, UploadsWithTheSameNameKeepTheirOwnBytes) {
  std::vector<std::future<Result<std::string>>> calls;
  std::vector<std::string> contents;
  // Contents grow by 20000 bytes per index, so the eight uploads take different times to write.
  for (int i = 0; i < 8; ++i) contents.push_back(minimal_pdf("content " + std::to_string(i) + std::string(20000 * i, 'x')));
  for (int i = 0; i < 8; ++i) {
    calls.push_back(std::async(std::launch::async, [&, i] {
      // Both names end in same.pdf after a forward or back slash, so any shared temporary name
      // would mix the uploads' bytes.
      return call("upload_document_bytes", json{{"filename", i % 2 ? "a/same.pdf" : "b\\same.pdf"}, {"data", base64_encode(contents[i])}}.dump());
    }));
  }
  for (int i = 0; i < 8; ++i) {
    auto r = calls[i].get();
    ASSERT_TRUE(r.ok()) << r.error();
    auto doc = ok("get_document", json{{"id", json::parse(*r)}}.dump());
    // Each stored document's hash must match the bytes its own call sent.
    EXPECT_EQ(doc["file_hash"], sha256_hex(contents[i]).value()) << i;
  }
  EXPECT_FALSE(fs::exists(data_dir / "upload_same.pdf"));
}

// The model commands against a local stand-in of the model hub.
TEST_F(FailureTest, ModelCommandsWithALocalHub) {
  EXPECT_EQ(error_of("llm_load_model"), "GLiNER model file not found. Please download it first.");
  ok("llm_set_enabled", R"({"enabled":true})");
  auto status = ok("llm_status");
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["loaded"], false);
  EXPECT_EQ(status["device"], "N/A");

  httplib::Server hub;
  std::promise<void> release;
  auto released = release.get_future().share();
  // The handler waits on the shared future, so the first download is still running when the second
  // call arrives; it then answers 404.
  hub.Get(R"(/.*)", [released](const httplib::Request&, httplib::Response& res) {
    released.wait();  // hold the download until both requests are in
    res.status = 404;
  });
  // Binding to any free loopback port keeps concurrent tests from clashing.
  int port = hub.bind_to_any_port("127.0.0.1");
  std::thread server([&] { hub.listen_after_bind(); });
  state->hub.endpoint = "http://127.0.0.1:" + std::to_string(port);
  state->hub.cache_dir = root / "cache";

  auto first = std::async(std::launch::async, [&] { return call("llm_download_model"); });
  auto second = std::async(std::launch::async, [&] { return call("llm_download_model"); });
  auto r1 = first.get(), r2 = second.get();
  // Exactly one call succeeds. The download keeps running after that call has returned, as the
  // status check after it shows.
  EXPECT_NE(r1.ok(), r2.ok());
  EXPECT_EQ((r1.ok() ? r2 : r1).error(), "Download already in progress");
  EXPECT_EQ(ok("llm_status")["downloading"], true);
  release.set_value();
  // Polls for up to 200 × 25 ms, five seconds, for the download to end.
  for (int i = 0; i < 200 && ok("llm_status")["downloading"] == true; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  status = ok("llm_status");
  EXPECT_EQ(status["downloading"], false);
  EXPECT_EQ(status["available"], false);
  // The server is stopped before joining, because listen_after_bind only returns after stop.
  hub.stop();
  server.join();

  // Enabled without a model: the scan runs on the rules alone.
  std::string id = upload("m.pdf", minimal_pdf("m"));
  sink.clear();
  ok("scan_document_text", json{{"id", id}, {"pages", {"a@example.com"}}}.dump());
  // A one-page scan emits one event. Its payload shows that no model took part even though the
  // feature is enabled.
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_NE(sink.events()[0].payload.find(R"("llmActive":false)"), std::string::npos);
  EXPECT_GT(state->llm_state->last_used_secs.load(), 0u);
}

}  // namespace
}  // namespace tarnel::testing
