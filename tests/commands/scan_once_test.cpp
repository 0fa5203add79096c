// A document's findings are stored once: a second instance on the same
// folder cannot scan it beside the first or after it; a kill between a page
// text's write and its row leaves the file and the row saying the same; a
// document that is unknown, deleted or reset during its scan answers
// "Document not found" and leaves nothing of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "commands/document_commands.hpp"
#include "commands/leftovers.hpp"
#include "platform/base/base64.hpp"
#include "tests/commands/scan_harness.hpp"

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class NoSink final : public EventSink {
 public:
  void emit(std::string_view, std::string_view) override {}
};

// A scan in a process of its own with its own state on the folder: another
// instance. It waits for a byte on `go` when given, opens its state, scans
// and writes its answer ("ok N" or the failure text) to the pipe it answers.
struct ChildScan {
  pid_t pid = -1;
  int answer = -1;
};

ChildScan scan_in_child(const fs::path& data_dir, const std::string& id, const std::vector<std::string>& pages,
                        int go = -1) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    char byte;
    if (go >= 0 && ::read(go, &byte, 1) != 1) ::_exit(3);
    std::string out;
    // On a thread of its own, as a host runs a command: what the parent's
    // thread kept for itself (its pool of random identifier bytes) is not
    // drawn from twice.
    std::thread([&] {
      auto opened = open_app_state(data_dir);
      if (!opened) {
        out = "state: " + opened.error();
      } else {
        NoSink sink;
        auto r = scan_document_text(**opened, sink, id, pages);
        out = r ? "ok " + std::to_string(*r) : r.error();
      }
    }).join();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

std::string answer_of(ChildScan child) {
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(child.answer, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(child.answer);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return out;
}

// Lets children go: each reads one byte from `out`.
struct Pipe {
  int out = -1, in = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) out = fds[0], in = fds[1];
  }
  ~Pipe() {
    ::close(out);
    ::close(in);
  }
  void send(int children = 1) {
    for (int i = 0; i < children; ++i) (void)!::write(in, "x", 1);
  }
};

// Another connection's write transaction: every store waits behind it.
// Taken after the children are forked: a child must not inherit the
// engine's record of a lock its process does not hold.
class WriteHold {
 public:
  explicit WriteHold(const fs::path& db) {
    sqlite3_open(db.c_str(), &raw_);
    sqlite3_exec(raw_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  }
  ~WriteHold() {
    sqlite3_exec(raw_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(raw_);
  }

 private:
  sqlite3* raw_ = nullptr;
};

bool wait_for(const std::function<bool()>& ready) {
  for (int i = 0; i < 10000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class ScanOnceTest : public ScanHarness {
 protected:
  // Every file in text/ that names the id, temporary ones included.
  std::vector<std::string> files_of(const std::string& id) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(data_dir / "text", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().native();
      if (name.find(id) != std::string::npos) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Each page row has its file, saying its text, and each file its row.
  void expect_files_match_rows(const std::string& id) {
    auto rows = ok("get_document_pages", json{{"documentId", id}}.dump());
    std::vector<std::string> named;
    for (const auto& row : rows) {
      const int n = row["page_number"];
      named.push_back(id + "_" + std::to_string(n) + ".txt");
      EXPECT_EQ(ok("get_document_text", json{{"id", id}, {"page", n}}.dump()), row["raw_text"]) << "page " << n;
    }
    std::sort(named.begin(), named.end());
    EXPECT_EQ(files_of(id), named);
  }
  static std::vector<std::string> texts(const std::string& tag, int pages) {
    std::vector<std::string> out;
    for (int n = 0; n < pages; ++n) out.push_back(tag + " page " + std::to_string(n) + " of clerk" + std::to_string(n) + "@example.com");
    return out;
  }
};

// A second instance asking while the first one scans is told so at once;
// asking after it is told the document has been scanned; the rows are one
// set. Two instances let go at the same moment: one stores, the other is
// refused.
TEST_F(ScanOnceTest, TwoInstancesOnOneFolderStoreTheFindingsOnce) {
  constexpr int PAGES = 60;
  const std::string id = upload("shared.pdf");
  const auto pages = texts("shared", PAGES);
  Pipe go;
  ChildScan first = scan_in_child(data_dir, id, pages, go.out);
  auto hold = std::make_optional<WriteHold>(data_dir / "tarnel.db");
  go.send();
  // It has written its first page and waits to store it.
  ASSERT_TRUE(wait_for([&] { return fs::exists(data_dir / "text" / ("." + id + "_0.part")); }));
  EXPECT_EQ(error_of("scan_document_text", json{{"id", id}, {"pages", pages}}.dump()),
            "A scan of this document is already running");
  EXPECT_EQ(answer_of(scan_in_child(data_dir, id, pages)), "A scan of this document is already running");
  hold.reset();
  EXPECT_EQ(answer_of(first), "ok " + std::to_string(PAGES));
  EXPECT_EQ(error_of("scan_document_text", json{{"id", id}, {"pages", pages}}.dump()),
            "This document has already been scanned");
  EXPECT_EQ(answer_of(scan_in_child(data_dir, id, pages)), "This document has already been scanned");
  EXPECT_EQ(rows_of("redactions", id), PAGES);
  EXPECT_EQ(rows_of("entities", id), PAGES);
  EXPECT_EQ(rows_of("document_pages", id), PAGES);
  expect_files_match_rows(id);

  const std::string raced = upload("raced.pdf");
  const auto many = texts("raced", 400);
  Pipe both;
  ChildScan a = scan_in_child(data_dir, raced, many, both.out);
  ChildScan b = scan_in_child(data_dir, raced, many, both.out);
  both.send(2);
  std::vector<std::string> answers = {answer_of(a), answer_of(b)};
  // The winner first.
  if (answers[1] == "ok 400") std::swap(answers[0], answers[1]);
  EXPECT_EQ(answers[0], "ok 400");
  EXPECT_TRUE(answers[1] == "A scan of this document is already running" ||
              answers[1] == "This document has already been scanned")
      << answers[1];
  EXPECT_EQ(rows_of("redactions", raced), 400);
  EXPECT_EQ(rows_of("entities", raced), 400);
  EXPECT_EQ(ok("get_document", json{{"id", raced}}.dump())["pii_count"], 400);
}

// An unfinished scan (cut off at page 23) is scanned again with other text
// by an instance killed once it has written its first page and before it
// stores that page's row: the files still say what the rows say, the
// start-up sweep removes the unstored text, and the next scan replaces
// everything. A rescan with other text that fails part-way leaves files
// and rows agreeing too.
TEST_F(ScanOnceTest, AKilledOrFailedRescanLeavesFilesAndRowsAgreeing) {
  constexpr int PAGES = 40;
  const std::string id = upload("killed.pdf");
  sql("CREATE TRIGGER refuse AFTER INSERT ON redactions WHEN NEW.original_text = 'clerk23@example.com' "
      "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
  EXPECT_EQ(error_of("scan_document_text", json{{"id", id}, {"pages", texts("old", PAGES)}}.dump()),
            "Failed to store redaction: refused by trigger");
  sql("DROP TRIGGER refuse");
  ASSERT_EQ(rows_of("document_pages", id), 23);

  const auto fresh = texts("new", PAGES);
  {
    Pipe go;
    ChildScan child = scan_in_child(data_dir, id, fresh, go.out);
    WriteHold hold(data_dir / "tarnel.db");
    go.send();
    const fs::path temp = data_dir / "text" / ("." + id + "_0.part");
    ASSERT_TRUE(wait_for([&] {
      std::error_code ec;
      return fs::file_size(temp, ec) == fresh[0].size() && !ec;
    }));
    ::kill(child.pid, SIGKILL);
    answer_of(child);
  }
  EXPECT_EQ(ok("get_document_pages", json{{"documentId", id}}.dump())[0]["raw_text"], texts("old", 1)[0]);
  EXPECT_EQ(sweep_leftovers(*state).temporary, 1u);
  expect_files_match_rows(id);

  // Other text again, refused at page 30: pages 0 to 29 are the new ones.
  sql("CREATE TRIGGER refuse AFTER INSERT ON redactions WHEN NEW.original_text = 'clerk30@example.com' "
      "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
  EXPECT_EQ(error_of("scan_document_text", json{{"id", id}, {"pages", texts("other", PAGES)}}.dump()),
            "Failed to store redaction: refused by trigger");
  sql("DROP TRIGGER refuse");
  EXPECT_EQ(rows_of("document_pages", id), 30);
  expect_files_match_rows(id);
  EXPECT_EQ(ok("get_document_text", json{{"id", id}, {"page", 29}}.dump()), texts("other", 30)[29]);

  EXPECT_EQ(ok("scan_document_text", json{{"id", id}, {"pages", fresh}}.dump()), PAGES);
  EXPECT_EQ(rows_of("redactions", id), PAGES);
  expect_files_match_rows(id);
  EXPECT_EQ(ok("get_document_text", json{{"id", id}, {"page", 0}}.dump()), fresh[0]);
}

// Acts on the document during its scan when page 2 is announced.
class ActingSink final : public EventSink {
 public:
  explicit ActingSink(std::function<void()> act) : act_(std::move(act)) {}
  void emit(std::string_view name, std::string_view payload) override {
    if (name == "scan-progress" && json::parse(payload)["page"] == 2 && act_) std::exchange(act_, nullptr)();
  }

 private:
  std::function<void()> act_;
};

// Every way to reach a document that is not (or no longer) there answers
// "Document not found", and nothing of the document stays: no page file
// (temporary or not) and no row.
TEST_F(ScanOnceTest, ADocumentThatIsNotThereIsNotFound) {
  const auto pages = texts("gone", 8);
  struct Case {
    const char* name;
    bool uploaded;
    std::function<Result<std::string>(const std::string& id)> act;
  };
  auto scan_with = [&](const std::string& id, std::function<void()> during) {
    ActingSink sink(std::move(during));
    auto r = scan_document_text(*state, sink, id, pages);
    return r ? Result<std::string>(std::to_string(*r)) : Result<std::string>(r.take_error());
  };
  const Case cases[] = {
      {"unknown id", false, [&](const std::string& id) { return scan_with(id, nullptr); }},
      {"deleted", true,
       [&](const std::string& id) {
         EXPECT_TRUE(delete_document(*state, id).ok());
         return scan_with(id, nullptr);
       }},
      {"manual redaction after delete", true,
       [&](const std::string& id) {
         EXPECT_TRUE(delete_document(*state, id).ok());
         auto r = add_manual_redaction(*state, id, 0, 0, 4, "gone", "[REDACTED]", "PersonName");
         return r ? Result<std::string>(*r) : Result<std::string>(r.take_error());
       }},
      {"deleted during the scan", true,
       [&](const std::string& id) {
         return scan_with(id, [this, id] { EXPECT_TRUE(delete_document(*state, id).ok()); });
       }},
      {"reset during the scan", true,
       [&](const std::string& id) {
         return scan_with(id, [this] { EXPECT_TRUE(reset_app_data(*state).ok()); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.uploaded ? upload(std::string(c.name) + ".pdf") : "no-such-document";
    auto r = c.act(id);
    ASSERT_FALSE(r.ok()) << *r;
    EXPECT_EQ(r.error(), "Document not found");
    EXPECT_EQ(files_of(id), std::vector<std::string>{});
    for (std::string table : {"documents", "document_pages", "redactions", "entities"}) {
      const std::string column = table == "documents" ? "id" : "document_id";
      EXPECT_EQ(count("SELECT COUNT(*) FROM " + table + " WHERE " + column + " = '" + id + "'"), 0) << table;
    }
  }
}

}  // namespace
}  // namespace tarnel::testing
