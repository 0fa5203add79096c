// How a scan stores its pages: in groups, all of a page or nothing of it,
// no write lock while a page is detected, no page text left that no row
// names, a stop between pages, and a rescan of a scan cut off before its
// end that stores nothing twice.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <future>

#include "platform/base/base64.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/commands/scan_harness.hpp"

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int PAGES = 40;
constexpr int REFUSED_PAGE = 23;

class ScanStorageTest : public ScanHarness {
 protected:
  std::vector<int> text_files(const std::string& id) {
    std::vector<int> found;
    for (int n = 0; n < PAGES + 1; ++n) {
      if (fs::exists(data_dir / "text" / (id + "_" + std::to_string(n) + ".txt"))) found.push_back(n);
    }
    return found;
  }
  // One e-mail a page; the refused page's e-mail is the one the trigger stops.
  static json pages_json() {
    json pages = json::array();
    for (int n = 0; n < PAGES; ++n) {
      pages.push_back(n == REFUSED_PAGE ? "write to stop@example.com now"
                                        : "write to clerk" + std::to_string(n) + "@example.com now");
    }
    return pages;
  }
  static std::vector<int> upto(int end) {
    std::vector<int> v;
    for (int n = 0; n < end; ++n) v.push_back(n);
    return v;
  }
};

// A page refused in the middle of a group: the pages before it stay whole,
// nothing of it or after it is stored, and no page text outlives its row.
// The document stays "processing", as a scan cut off by a kill leaves it;
// its rescan first removes what the unfinished scan stored, in the
// transaction of its first page, so nothing is stored twice. A document
// whose scan has completed is not scanned again.
TEST_F(ScanStorageTest, AnUnfinishedScanIsReplacedByItsRescan) {
  const std::string id = upload("long.pdf");
  sql("CREATE TRIGGER refuse AFTER INSERT ON redactions WHEN NEW.original_text = 'stop@example.com' "
      "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
  const std::string args = json{{"id", id}, {"pages", pages_json()}}.dump();
  EXPECT_EQ(error_of("scan_document_text", args), "Failed to store redaction: refused by trigger");
  EXPECT_EQ(rows_of("document_pages", id), REFUSED_PAGE);
  EXPECT_EQ(rows_of("redactions", id), REFUSED_PAGE);
  EXPECT_EQ(rows_of("entities", id), REFUSED_PAGE);
  EXPECT_EQ(count("SELECT MAX(page_number) FROM document_pages WHERE document_id = '" + id + "'"), REFUSED_PAGE - 1);
  EXPECT_EQ(text_files(id), upto(REFUSED_PAGE));
  EXPECT_EQ(ok("get_document", json{{"id", id}}.dump())["status"], "processing");

  // A rescan whose first page is refused keeps the unfinished scan's rows:
  // their removal belongs to that page's transaction.
  sql("CREATE TRIGGER refuse_first AFTER INSERT ON redactions WHEN NEW.original_text = 'clerk0@example.com' "
      "BEGIN SELECT RAISE(ABORT, 'first refused'); END");
  EXPECT_EQ(error_of("scan_document_text", args), "Failed to store redaction: first refused");
  EXPECT_EQ(rows_of("document_pages", id), REFUSED_PAGE);
  EXPECT_EQ(rows_of("redactions", id), REFUSED_PAGE);
  EXPECT_EQ(text_files(id), upto(REFUSED_PAGE));  // page 0 keeps its file: its row stays

  sql("DROP TRIGGER refuse");
  sql("DROP TRIGGER refuse_first");
  EXPECT_EQ(ok("scan_document_text", args), PAGES);
  EXPECT_EQ(rows_of("document_pages", id), PAGES);
  EXPECT_EQ(rows_of("redactions", id), PAGES);
  EXPECT_EQ(rows_of("entities", id), PAGES);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT original_text) FROM redactions WHERE document_id = '" + id + "'"), PAGES);
  EXPECT_EQ(text_files(id), upto(PAGES));
  auto doc = ok("get_document", json{{"id", id}}.dump());
  EXPECT_EQ(doc["status"], "review");
  EXPECT_EQ(doc["pii_count"], PAGES);

  // Scanned to the end once: a second scan is refused and stores nothing.
  EXPECT_EQ(error_of("scan_document_text", args), "This document has already been scanned");
  EXPECT_EQ(rows_of("document_pages", id), PAGES);
  EXPECT_EQ(rows_of("redactions", id), PAGES);
  EXPECT_EQ(rows_of("entities", id), PAGES);

  // With no pages at all the unfinished scan's rows still go.
  const std::string other = upload("short.pdf");
  sql("CREATE TRIGGER refuse AFTER INSERT ON redactions WHEN NEW.original_text = 'stop@example.com' "
      "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
  EXPECT_EQ(error_of("scan_document_text", json{{"id", other}, {"pages", pages_json()}}.dump()),
            "Failed to store redaction: refused by trigger");
  EXPECT_EQ(rows_of("redactions", other), REFUSED_PAGE);
  EXPECT_EQ(ok("scan_document_text", json{{"id", other}, {"pages", json::array()}}.dump()), 0);
  EXPECT_EQ(rows_of("document_pages", other), 0);
  EXPECT_EQ(rows_of("redactions", other), 0);
  EXPECT_EQ(rows_of("entities", other), 0);
  EXPECT_EQ(rows_of("redactions", id), PAGES);  // another document's rows are not touched
}

// While a scan of a document runs, a second scan of it is refused at once
// and touches nothing; another document's scan runs beside it. Once the
// first has ended whole the document is scanned; after a failed scan it can
// be scanned again.
TEST_F(ScanStorageTest, OneScanOfADocumentAtATime) {
  const std::string id = upload("one.pdf");
  const std::string other = upload("other.pdf");
  class GateSink final : public EventSink {
   public:
    void emit(std::string_view name, std::string_view payload) override {
      if (name != "scan-progress" || payload.find("\"page\":0,") == std::string_view::npos) return;
      if (!armed.exchange(false)) return;
      started.set_value();
      go.get_future().wait();
    }
    std::atomic<bool> armed{true};
    std::promise<void> started, go;
  } gate;
  auto first = std::make_shared<std::promise<Result<std::string>>>();
  auto answer = first->get_future();
  Bridge b{*state, *runtime, gate, opener};
  ASSERT_TRUE(invoke_handler(b, {"scan_document_text", json{{"id", id}, {"pages", pages_json()}}.dump(), false,
                                 [first](Result<std::string> r) { first->set_value(std::move(r)); }}));
  gate.started.get_future().wait();
  EXPECT_EQ(error_of("scan_document_text", json{{"id", id}, {"pages", {"x ana@example.com"}}}.dump()),
            "A scan of this document is already running");
  EXPECT_EQ(ok("scan_document_text", json{{"id", other}, {"pages", {"x ana@example.com"}}}.dump()), 1);
  gate.go.set_value();
  auto r = answer.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, std::to_string(PAGES));
  EXPECT_EQ(rows_of("redactions", id), PAGES);
  EXPECT_EQ(rows_of("document_pages", id), PAGES);

  EXPECT_EQ(error_of("scan_document_text", json{{"id", id}, {"pages", {"x"}}}.dump()),
            "This document has already been scanned");

  const std::string failed = upload("failed.pdf");
  sql("CREATE TRIGGER refuse AFTER INSERT ON redactions WHEN NEW.original_text = 'stop@example.com' "
      "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
  EXPECT_EQ(error_of("scan_document_text", json{{"id", failed}, {"pages", pages_json()}}.dump()),
            "Failed to store redaction: refused by trigger");
  sql("DROP TRIGGER refuse");
  EXPECT_EQ(ok("scan_document_text", json{{"id", failed}, {"pages", {"x"}}}.dump()), 0);
}

// A rescan stores nothing it should not and leaves no page text saying
// something its row does not: a reviewed document's is refused and changes
// nothing; an unfinished one whose rescan fails before storing anything
// keeps its rows; an unfinished one's rescan that removes its old page rows
// removes their files too.
TEST_F(ScanStorageTest, AFailedRescanLeavesFilesAndRowsSayingTheSame) {
  const std::string reviewed = upload("reviewed.pdf");
  json old_pages = json::array();
  for (int n = 0; n < PAGES; ++n) old_pages.push_back("old page " + std::to_string(n));
  EXPECT_EQ(ok("scan_document_text", json{{"id", reviewed}, {"pages", old_pages}}.dump()), 0);
  EXPECT_EQ(error_of("scan_document_text", json{{"id", reviewed}, {"pages", pages_json()}}.dump()),
            "This document has already been scanned");
  auto rows = ok("get_document_pages", json{{"documentId", reviewed}}.dump());
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(PAGES));
  for (const auto& row : rows) {
    const int n = row["page_number"];
    EXPECT_EQ(ok("get_document_text", json{{"id", reviewed}, {"page", n}}.dump()), row["raw_text"]) << "page " << n;
    EXPECT_EQ(row["raw_text"], old_pages[n]) << "page " << n;
  }
  EXPECT_EQ(ok("get_document", json{{"id", reviewed}}.dump())["status"], "review");

  // An unfinished scan: pages 0 to REFUSED_PAGE - 1 stored.
  const std::string unfinished = upload("unfinished.pdf");
  sql("CREATE TRIGGER refuse AFTER INSERT ON redactions WHEN NEW.original_text = 'stop@example.com' "
      "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
  EXPECT_EQ(error_of("scan_document_text", json{{"id", unfinished}, {"pages", pages_json()}}.dump()),
            "Failed to store redaction: refused by trigger");
  sql("DROP TRIGGER refuse");
  ASSERT_EQ(rows_of("document_pages", unfinished), REFUSED_PAGE);
  // Its rescan cannot write the first page's text: nothing is stored and
  // nothing removed.
  const fs::path first_page = data_dir / "text" / ("." + unfinished + "_0.part");
  fs::create_directories(first_page / "in-the-way");
  EXPECT_EQ(error_of("scan_document_text", json{{"id", unfinished}, {"pages", pages_json()}}.dump()),
            "Failed to write text: Is a directory (os error 21)");
  EXPECT_EQ(rows_of("document_pages", unfinished), REFUSED_PAGE);
  EXPECT_EQ(rows_of("redactions", unfinished), REFUSED_PAGE);
  EXPECT_EQ(text_files(unfinished).size(), static_cast<std::size_t>(REFUSED_PAGE));
  fs::remove_all(first_page);

  // A shorter rescan replaces the unfinished scan's rows and files alike.
  EXPECT_EQ(ok("scan_document_text", json{{"id", unfinished}, {"pages", {"a", "b", "c"}}}.dump()), 0);
  EXPECT_EQ(rows_of("document_pages", unfinished), 3);
  EXPECT_EQ(text_files(unfinished), upto(3));
  EXPECT_EQ(text_files(reviewed), upto(PAGES));
}

// While a page is announced (and then detected) the scan holds no write
// lock: another connection that will not wait at all can still write.
TEST_F(ScanStorageTest, NoWriteLockIsHeldBetweenPages) {
  const std::string id = upload("lock.pdf");
  class WritingSink final : public EventSink {
   public:
    explicit WritingSink(fs::path db) : db_(std::move(db)) {}
    void emit(std::string_view name, std::string_view) override {
      if (name != "scan-progress") return;
      sqlite3* raw = nullptr;
      if (sqlite3_open(db_.c_str(), &raw) == SQLITE_OK) {
        sqlite3_busy_timeout(raw, 0);
        if (sqlite3_exec(raw, "INSERT INTO audit_log (action, created_at) VALUES ('probe', 'now')", nullptr, nullptr,
                         nullptr) == SQLITE_OK) {
          ++written;
        }
      }
      sqlite3_close(raw);
      ++announced;
    }
    std::atomic<int> announced{0}, written{0};

   private:
    fs::path db_;
  } writing(data_dir / "tarnel.db");
  json pages = json::array();
  for (int n = 0; n < 200; ++n) pages.push_back("page " + std::to_string(n) + " of ana" + std::to_string(n) + "@example.com");
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  Bridge b{*state, *runtime, writing, opener};
  ASSERT_TRUE(invoke_handler(b, {"scan_document_text", json{{"id", id}, {"pages", pages}}.dump(), false,
                                 [promise](Result<std::string> r) { promise->set_value(std::move(r)); }}));
  auto answer = future.get();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "200");
  EXPECT_EQ(writing.announced.load(), 200);
  EXPECT_EQ(writing.written.load(), 200);
  EXPECT_EQ(rows_of("redactions", id), 200);
}

// The runtime's stop ends a scan between pages: the pages stored are whole
// ones from the front, no page text outlives its row, the document keeps
// its status, and the rescan stores every page once.
TEST_F(ScanStorageTest, AStopEndsTheScanBetweenPages) {
  const std::string id = upload("stopped.pdf");
  class StoppingSink final : public EventSink {
   public:
    explicit StoppingSink(TaskRuntime& runtime) : runtime_(runtime) {}
    void emit(std::string_view name, std::string_view payload) override {
      if (name == "scan-progress" && json::parse(payload)["page"] == 5) runtime_.request_stop();
    }

   private:
    TaskRuntime& runtime_;
  } stopping(*runtime);
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  Bridge b{*state, *runtime, stopping, opener};
  const std::string args = json{{"id", id}, {"pages", pages_json()}}.dump();
  ASSERT_TRUE(invoke_handler(b, {"scan_document_text", args, false,
                                 [promise](Result<std::string> r) { promise->set_value(std::move(r)); }}));
  auto answer = future.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Scan stopped: the application is stopping");
  const long long stored = rows_of("document_pages", id);
  EXPECT_GE(stored, 1);  // the first page is written at once
  EXPECT_LE(stored, 6);  // page 5 was announced, page 6 never
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_pages WHERE document_id = '" + id + "' AND page_number >= " +
                  std::to_string(stored)),
            0);
  EXPECT_EQ(rows_of("redactions", id), stored);
  EXPECT_EQ(rows_of("entities", id), stored);
  EXPECT_EQ(count("SELECT COUNT(*) FROM redactions WHERE document_id = '" + id + "' AND page >= " +
                  std::to_string(stored)),
            0);
  EXPECT_EQ(text_files(id), upto(static_cast<int>(stored)));
  auto doc = ok("get_document", json{{"id", id}}.dump());
  EXPECT_EQ(doc["status"], "processing");
  EXPECT_EQ(doc["page_count"], 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'scan_complete'"), 0);

  // A runtime that has stopped still answers (later tasks see the stop at
  // once); a fresh one, as after a restart, scans the document whole.
  EXPECT_EQ(error_of("scan_document_text", args), "Scan stopped: the application is stopping");
  runtime = std::make_unique<TaskRuntime>(4);
  EXPECT_EQ(ok("scan_document_text", args), PAGES);
  EXPECT_EQ(rows_of("document_pages", id), PAGES);
  EXPECT_EQ(rows_of("redactions", id), PAGES);
  EXPECT_EQ(text_files(id), upto(PAGES));
}

}  // namespace
}  // namespace tarnel::testing
