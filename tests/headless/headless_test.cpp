// tarnel-headless as a separate process, driven over HTTP.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/base/base64.hpp"
#include "tests/commands/fixtures.hpp"
#include "tests/document/small_jpeg.hpp"
#include "tests/hub/hub_server.hpp"
#include "tests/llm/scan_fixture.hpp"

// Declared here so that posix_spawn can hand each spawned host the test's own environment, so the
// host sees whatever variables the test runner set.
extern char** environ;

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The host's refusal of a ticket that is not live.
const std::string STAGED_UNKNOWN = "The page images sent ahead are no longer held; export again.";

// Owns one running host. The constructor spawns it with standard output on a pipe, reads only the
// first line, and takes the port and the token from it. The destructor sends SIGKILL and reaps the
// process unless kill_hard or terminate already reaped it and set pid_ to -1.
class HeadlessProcess {
 public:
  // The host always gets --data-dir and data_dir, followed by `extra` in order. The argv entries
  // point into exe, flag, dir and `extra`, which all live until posix_spawn has copied them.
  explicit HeadlessProcess(const fs::path& data_dir, std::vector<std::string> extra = {}) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes file descriptor 1, and the child's copy of the
    // read end is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string exe = TARNEL_BINARY_DIR "/tarnel-headless";
    std::string flag = "--data-dir", dir = data_dir.string();
    std::vector<char*> argv{exe.data(), flag.data(), dir.data()};
    for (auto& a : extra) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed here, or the read loop below would never see end of
    // file if the host exited before printing a newline.
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line_ += c;
    // Only the ready line is ever read; the newline ends the loop and is not kept in line_.
    close(out[0]);
    auto at = line_.find("127.0.0.1:");
    port_ = std::stoi(line_.substr(at + 10));
    // The token is everything after "token=" up to the end of the line, since the newline was not
    // appended.
    token_ = line_.substr(line_.find("token=") + 6);
  }
  // Runs only for a process not yet reaped; SIGKILL cannot be caught, so waitpid does not hang on
  // a host that ignores requests to stop.
  ~HeadlessProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // kill -9: no handler runs, nothing is cleaned up.
  void kill_hard() {
    // Same signal as the destructor, but pid_ is reset so the destructor does not signal a reaped
    // process id that may since have been reused.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // SIGTERM and the exit status.
  int terminate() {
    // Exit codes follow the shell's rule: a normal exit gives its status, death by a signal gives
    // 128 plus its number, for example 143 for an unhandled SIGTERM. The tests expect 0, so the
    // host must handle SIGTERM and exit on its own.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The ready line without its newline, as the first test compares it whole.
  const std::string& line() const { return line_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  // -1 marks a process that is already reaped or was never spawned.
  pid_t pid_ = -1;
  std::string line_;
  // Stays 0 and token_ stays empty only if the constructor threw before parsing them.
  int port_ = 0;
  std::string token_;
};

// Runs the host with `args` to its end; answers the exit status and what
// it printed on standard output.
int run_to_exit(std::vector<std::string> args, std::string& out) {
  // Unlike HeadlessProcess, only the executable path is put before `args`, so a case can leave out
  // --data-dir. Every byte of standard output is collected, not just the first line.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string exe = TARNEL_BINARY_DIR "/tarnel-headless";
  std::vector<char*> argv{exe.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end lets read return end of file once the host exits or closes its
  // output.
  close(pipe_fds[1]);
  // A failed spawn answers -1, which no exit status can equal.
  if (rc != 0) {
    close(pipe_fds[0]);
    return -1;
  }
  // A host that starts after all is stopped after 20 s.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // poll waits at most 100 ms at a time, so the deadline is checked even while the host prints
  // nothing. A read that returns anything but one byte ends the loop.
  for (;;) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char c;
      if (read(pipe_fds[0], &c, 1) != 1) break;
      out += c;
    } else if (std::chrono::steady_clock::now() > deadline) {
      // After the kill the status is reaped below and answers 137, 128 plus SIGKILL's 9, which no
      // case expects.
      kill(pid, SIGKILL);
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each failure must end with its own code and print nothing on standard output, so the ready line
// is written only after start-up has succeeded.
TEST(HeadlessStartUp, FailuresEndWithTheirCodeBeforeTheReadyLine) {
  auto root = fs::temp_directory_path() / ("tarnel-headless-start-" + std::to_string(getpid()));
  fs::create_directories(root);
  // A plain file at the path later passed as the data folder.
  std::ofstream(root / "file") << "x";
  // Holding a loopback port with this server makes the first case's --port collide;
  // bind_to_any_port answers the port it took, and a value of 0 or less fails the assertion.
  httplib::Server taken;
  int port = taken.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{"--data-dir", (root / "data").string(), "--port", std::to_string(port)}, 101},  // port in use
      {{"--data-dir", (root / "file").string()}, 101},                                  // data folder is a file
      {{"--port", "0"}, 2},                                                             // no data folder
  };
  for (const auto& c : cases) {
    std::string out;
    // The first two arguments tell the cases apart in a failure message.
    EXPECT_EQ(run_to_exit(c.args, out), c.code) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(out, "");
  }
  // The port is held until every case has run, then released and the folder removed.
  taken.stop();
  fs::remove_all(root);
}

class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a folder named by this process's id, holding a fresh data folder and a host
    // started on it.
    root = fs::temp_directory_path() / ("tarnel-headless-" + std::to_string(getpid()));
    // Clears anything left under the same name by an earlier run, so every host starts on an empty
    // folder.
    fs::remove_all(root);
    host = std::make_unique<HeadlessProcess>(root / "data");
    client = std::make_unique<httplib::Client>("127.0.0.1", host->port());
    // 60 s, since some commands scan or export before they answer.
    client->set_read_timeout(60, 0);
  }
  void TearDown() override {
    // The host is stopped before its folder is removed, so it cannot still be writing there.
    host.reset();
    fs::remove_all(root);
  }
  // Posts `args` to /invoke/<command> with the token header. A command's own failure still comes
  // back as HTTP 200 with "ok" false and an "error" text. With no response at all it answers a
  // null JSON value.
  json invoke(const std::string& command, const json& args) {
    auto res = client->Post(("/invoke/" + command).c_str(), {{"X-Tarnel-Token", host->token()}}, args.dump(),
                            "application/json");
    EXPECT_TRUE(res);
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200);
    return json::parse(res->body);
  }
  // The "value" of an answer that must have succeeded; on failure the message names the command
  // and the whole answer.
  json value(const std::string& command, const json& args) {
    auto answer = invoke(command, args);
    EXPECT_EQ(answer["ok"], true) << command << ": " << answer.dump();
    return answer["value"];
  }

  fs::path root;
  std::unique_ptr<HeadlessProcess> host;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(HeadlessTest, PrintsOneReadyLineAndRefusesStrangers) {
  EXPECT_EQ(host->line(), "listening http://127.0.0.1:" + std::to_string(host->port()) + "/ token=" + host->token());
  // The token is 64 characters, the same length as the wrong tokens tried below.
  EXPECT_EQ(host->token().size(), 64u);

  json upload = {{"filename", "a.pdf"}, {"data", base64_encode(minimal_pdf("x"))}};
  auto no_token = client->Post("/invoke/upload_document_bytes", upload.dump(), "application/json");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 403);
  // A token of the right length but the wrong value is refused like a missing one.
  auto wrong = client->Post("/invoke/upload_document_bytes", {{"X-Tarnel-Token", std::string(64, '0')}},
                            upload.dump(), "application/json");
  EXPECT_EQ(wrong->status, 403);
  // The right token with a Host header naming another host is still refused.
  auto bad_host = client->Post("/invoke/upload_document_bytes",
                               {{"X-Tarnel-Token", host->token()}, {"Host", "attacker.example:" + std::to_string(host->port())}},
                               upload.dump(), "application/json");
  EXPECT_EQ(bad_host->status, 403);
  // The event stream takes its token in the query string and refuses a wrong one too.
  auto events = client->Get(("/events?token=" + std::string(64, 'f')).c_str());
  EXPECT_EQ(events->status, 403);
  // None of the refused uploads reached storage: the documents folder was never made.
  EXPECT_FALSE(fs::exists(root / "data" / "documents"));

  // Command names match case-sensitively, and a known command missing a key names both the key and
  // the command.
  auto unknown = invoke("Get_document", json::object());
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_EQ(unknown["error"], "Command Get_document not found");
  EXPECT_EQ(invoke("get_document", json::object())["error"],
            "invalid args `id` for command `get_document`: command get_document missing required key id");
  EXPECT_EQ(host->terminate(), 0);
}

TEST_F(HeadlessTest, TheRoadOverHttpWithOrderedEvents) {
  std::string id = value("upload_document_bytes", {{"filename", "Road.pdf"}, {"data", base64_encode(minimal_pdf("x"))}});

  // The event stream, read on its own connection until two events arrived.
  std::vector<json> events;
  // The stream is read on its own thread and connection, because the GET blocks while the scan
  // request runs on the main client.
  std::thread reader([&] {
    httplib::Client events_client("127.0.0.1", host->port());
    events_client.set_read_timeout(30, 0);
    std::string buffer;
    // The receiver keeps whatever part of a block has not yet arrived in `buffer`, and returning
    // false ends the GET once two events are in.
    events_client.Get(("/events?since=0&token=" + host->token()).c_str(), [&](const char* data, size_t len) {
      buffer.append(data, len);
      std::size_t end;
      // Events are separated by a blank line; blocks not starting with "id: " are skipped. In "id:
      // 7\nevent: scan-progress\ndata: {\"page\":0}", seq is 7 (stoull stops at the newline), name
      // is "scan-progress", and data is the JSON after "data: ".
      while ((end = buffer.find("\n\n")) != std::string::npos) {
        std::string block = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        if (block.rfind("id: ", 0) != 0) continue;
        json e;
        e["seq"] = std::stoull(block.substr(4));
        auto ev = block.find("event: ");
        auto da = block.find("data: ");
        e["name"] = block.substr(ev + 7, block.find('\n', ev) - ev - 7);
        e["data"] = json::parse(block.substr(da + 6));
        events.push_back(e);
      }
      return events.size() < 2;
    });
  });

  // One address on each of the two pages, so the answer's value is 2.
  auto answer = invoke("scan_document_text", {{"id", id}, {"pages", {"mail a@example.com", "b@example.org"}}});
  // Joined before the checks, so `events` is no longer written by the reader thread.
  reader.join();
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["value"], 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["name"], "scan-progress");
  EXPECT_EQ(events[0]["data"]["page"], 0);
  EXPECT_EQ(events[1]["data"]["page"], 1);
  EXPECT_LT(events[0]["seq"], events[1]["seq"]);
  EXPECT_EQ(answer["seq"], events[1]["seq"]);  // the answer comes after its events

  value("bulk_approve", {{"documentId", id}});
  // A 16 by 16 image for each page of a 612 by 792 page.
  json page = {{"jpegBase64", base64_encode(std::string_view(reinterpret_cast<const char*>(SMALL_JPEG), sizeof SMALL_JPEG))},
               {"width", 16}, {"height", 16}, {"pageWidth", 612}, {"pageHeight", 792}};
  // The clean file is named after the upload with "_redacted" added, in the data folder's clean
  // folder.
  std::string path = value("export_clean_flat", {{"id", id}, {"pages", {page, page}}});
  EXPECT_EQ(fs::path(path), root / "data" / "clean" / "Road_redacted.pdf");
  EXPECT_EQ(value("get_document", {{"id", id}})["status"], "complete");
  EXPECT_EQ(value("search_history", {{"query", "road"}}).size(), 1u);
  // Deleting answers null and also removes the exported file.
  EXPECT_EQ(value("delete_document", {{"id", id}}), nullptr);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(host->terminate(), 0);
}

// The page images a page sends ahead: under a ticket that only the token
// opens, as raw JPEG bytes, each taken as its page's image by the export
// that names the ticket (a page without one sent ahead keeps its own text).
// pdfimages reads the written file: every page's image, in page order.
TEST_F(HeadlessTest, PagesSentAheadAreTheExportsImagesOnce) {
  std::string id = value("upload_document_bytes", {{"filename", "Ahead.pdf"}, {"data", base64_encode(minimal_pdf("x"))}});
  const std::string jpeg(reinterpret_cast<const char*>(SMALL_JPEG), sizeof SMALL_JPEG);
  // Three images that differ: a comment segment after the start marker.
  auto variant = [&](char c) { return jpeg.substr(0, 2) + std::string("\xff\xfe\x00\x03", 4) + c + jpeg.substr(2); };
  const std::string images[] = {variant('a'), variant('b'), variant('c')};
  const httplib::Headers token = {{"X-Tarnel-Token", host->token()}};

  // Opening a ticket without the token is refused.
  EXPECT_EQ(client->Post("/stage", "", "application/octet-stream")->status, 403);
  auto opened = client->Post("/stage", token, "", "application/octet-stream");
  ASSERT_TRUE(opened);
  std::string ticket = json::parse(opened->body)["value"];
  // Putting a part under a live ticket still needs the token.
  EXPECT_EQ(client->Post(("/stage/" + ticket + "/0").c_str(), images[0], "application/octet-stream")->status, 403);
  // Parts go in out of order, 2 before 0, and page 1 is never sent ahead.
  for (int i : {2, 0}) {
    auto put = client->Post(("/stage/" + ticket + "/" + std::to_string(i)).c_str(), token, images[i], "application/octet-stream");
    ASSERT_TRUE(put);
    EXPECT_EQ(json::parse(put->body)["ok"], true) << put->body;
  }
  EXPECT_EQ(json::parse(client->Post("/stage/nope/0", token, "x", "application/octet-stream")->body)["error"],
            STAGED_UNKNOWN);
  // A call naming a ticket that is not live does not run.
  auto other = client->Post("/invoke/get_document", {{"X-Tarnel-Token", host->token()}, {"X-Tarnel-Staged", "nope"}},
                            json{{"id", id}}.dump(), "application/json");
  EXPECT_EQ(json::parse(other->body)["error"], STAGED_UNKNOWN);

  value("bulk_approve", {{"documentId", id}});
  auto page = [](std::string base64) {
    return json{{"jpegBase64", std::move(base64)}, {"width", 16}, {"height", 16}, {"pageWidth", 612}, {"pageHeight", 792}};
  };
  // Pages 0 and 2 carry empty image text and take their sent-ahead images; page 1 carries
  // images[1] itself.
  json args = {{"id", id}, {"pages", {page(""), page(base64_encode(images[1])), page("")}}};
  const httplib::Headers staged = {{"X-Tarnel-Token", host->token()}, {"X-Tarnel-Staged", ticket}};
  auto exported = client->Post("/invoke/export_clean_flat", staged, args.dump(), "application/json");
  ASSERT_TRUE(exported);
  json answer = json::parse(exported->body);
  ASSERT_EQ(answer["ok"], true) << exported->body;
  const fs::path path = answer["value"].get<std::string>();

  const fs::path out = root / "images";
  fs::create_directories(out);
  // pdfimages -j writes each JPEG image as p-000.jpg, p-001.jpg and so on, so the byte-for-byte
  // comparison below shows each image was written unchanged and in page order.
  ASSERT_EQ(std::system(("pdfimages -j '" + path.string() + "' '" + (out / "p").string() + "'").c_str()), 0);
  for (int i = 0; i < 3; ++i) {
    std::ifstream in(out / ("p-00" + std::to_string(i) + ".jpg"), std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, images[i]) << "page " << i;
  }
  // Three pages give exactly three images.
  EXPECT_FALSE(fs::exists(out / "p-003.jpg"));

  // The ticket ended with the export: the same call again writes nothing.
  fs::remove(path);
  // The same arguments under the used ticket are refused, and no file is written again.
  auto again = client->Post("/invoke/export_clean_flat", staged, args.dump(), "application/json");
  EXPECT_EQ(json::parse(again->body)["error"], STAGED_UNKNOWN);
  EXPECT_FALSE(fs::exists(path));
  // A dropped ticket takes no more parts.
  std::string dropped = json::parse(client->Post("/stage", token, "", "application/octet-stream")->body)["value"];
  // "/drop" ends a ticket with no export; any later part under it is refused as not live.
  EXPECT_EQ(json::parse(client->Post(("/stage/" + dropped + "/drop").c_str(), token, "", "text/plain")->body)["ok"], true);
  EXPECT_EQ(json::parse(client->Post(("/stage/" + dropped + "/0").c_str(), token, images[0], "application/octet-stream")->body)["error"],
            STAGED_UNKNOWN);
  EXPECT_EQ(host->terminate(), 0);
}

// SIGTERM during a long scan: the host takes no more requests, the scan
// ends at its next page (or part-way through storing a group), and the
// process exits at once rather than after the scan. What it stored is whole
// pages from the front, each with its text file, and a new host scans the
// document again without counting anything twice.
TEST_F(HeadlessTest, SigtermEndsALongScanBetweenPages) {
  constexpr int PAGES = 60, MAILS = 20000;  // about 1.2 M findings: many seconds of work
  auto page_text = [](int n) {
    std::string text;
    for (int k = 0; k < MAILS; ++k) text += "p" + std::to_string(n) + "m" + std::to_string(k) + "@example.com\n";
    return text;
  };
  std::string id = value("upload_document_bytes", {{"filename", "Long.pdf"}, {"data", base64_encode(minimal_pdf("x"))}});
  json pages = json::array();
  for (int n = 0; n < PAGES; ++n) pages.push_back(page_text(n));
  // The scan runs on its own thread, as its request blocks until the host answers or dies; its
  // result is ignored.
  std::thread scan([&] {
    httplib::Client scanning("127.0.0.1", host->port());
    scanning.set_read_timeout(120, 0);
    (void)scanning.Post("/invoke/scan_document_text", {{"X-Tarnel-Token", host->token()}},
                        json{{"id", id}, {"pages", pages}}.dump(), "application/json");
  });
  const fs::path text_dir = root / "data" / "text";
  auto text_file = [&](int n) { return text_dir / (id + "_" + std::to_string(n) + ".txt"); };
  // Waits up to 1200 times 50 ms, that is 60 s, for page 2's text file, so at least two pages are
  // in when the signal comes.
  for (int i = 0; i < 1200 && !fs::exists(text_file(2)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(text_file(2)));

  const auto signalled = std::chrono::steady_clock::now();
  EXPECT_EQ(host->terminate(), 0);
  // Measured from the signal to the reaped exit; the bound below fails if the host finished the
  // scan first.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  scan.join();
  EXPECT_LT(seconds, 15.0) << "the host waited for the scan";

  const fs::path db = root / "data" / "tarnel.db";
  // Runs a query on the host's database and answers the first column of its first row as an
  // integer.
  auto number = [&](const std::string& q) { return std::stoll(sql_rows(db, q).at(0).at(0)); };
  const std::string of = " WHERE document_id = '" + id + "'";
  const long long stored = number("SELECT COUNT(*) FROM document_pages" + of);
  EXPECT_LT(stored, PAGES) << "the scan ran to its end";
  // The highest page number plus one equals the count only when the stored pages are exactly 0 up
  // to stored - 1; COALESCE answers 0 when none are stored.
  EXPECT_EQ(number("SELECT COALESCE(MAX(page_number) + 1, 0) FROM document_pages" + of), stored);
  // Each stored page has all of its MAILS redactions and entities, and none belong to a page not
  // stored.
  EXPECT_EQ(number("SELECT COUNT(*) FROM redactions" + of), stored * MAILS);
  EXPECT_EQ(number("SELECT COUNT(*) FROM entities" + of), stored * MAILS);
  EXPECT_EQ(number("SELECT COUNT(*) FROM redactions" + of + " AND page >= " + std::to_string(stored)), 0);
  // A text file exists for exactly the stored pages.
  for (int n = 0; n < PAGES; ++n) EXPECT_EQ(fs::exists(text_file(n)), n < stored) << n;
  EXPECT_EQ(sql_rows(db, "SELECT status, page_count FROM documents WHERE id = '" + id + "'"),
            (std::vector<std::vector<std::string>>{{"processing", "0"}}));

  // A new host on the same folder, with a new port and token, so the client is made again.
  host = std::make_unique<HeadlessProcess>(root / "data");
  client = std::make_unique<httplib::Client>("127.0.0.1", host->port());
  client->set_read_timeout(60, 0);
  // The rescan replaces what the stopped scan stored: two pages, three redactions, and the
  // document moves to review.
  EXPECT_EQ(value("scan_document_text", {{"id", id}, {"pages", {"a@example.com", "b@example.com c@example.com"}}}), 3);
  EXPECT_EQ(number("SELECT COUNT(*) FROM document_pages" + of), 2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM redactions" + of), 3);
  EXPECT_EQ(value("get_document", {{"id", id}})["status"], "review");
  EXPECT_EQ(host->terminate(), 0);
}

// A host killed with -9 in the middle of a long scan leaves page texts of
// pages not yet stored; the next host on the folder removes them before it
// answers anything, so every page text left has its page row.
TEST_F(HeadlessTest, AfterAKillEveryPageTextLeftHasItsRow) {
  std::string id = value("upload_document_bytes", {{"filename", "long.pdf"}, {"data", base64_encode(minimal_pdf("x"))}});
  json pages = json::array();
  for (int p = 0; p < 4000; ++p) {
    std::string text;
    // 4000 pages of 30 distinct addresses each, long enough that the kill lands mid-scan.
    for (int i = 0; i < 30; ++i) text += "write to person" + std::to_string(p) + "x" + std::to_string(i) + "@example.org, ";
    pages.push_back(text);
  }
  std::thread scan([&] {
    httplib::Client scanning("127.0.0.1", host->port());
    scanning.set_read_timeout(120, 0);
    (void)scanning.Post("/invoke/scan_document_text", {{"X-Tarnel-Token", host->token()}},
                        json{{"id", id}, {"pages", pages}}.dump(), "application/json");
  });
  const fs::path text = root / "data" / "text";
  // Names of the files in the text folder; the error_code overloads answer an empty set when the
  // folder is missing instead of throwing.
  auto page_files = [&] {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(text, ec), end; !ec && it != end; it.increment(ec)) names.insert(it->path().filename());
    return names;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 5 ms, for up to 60 s, until 300 page texts exist.
  while (page_files().size() < 300 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  host->kill_hard();
  scan.join();
  const std::size_t at_kill = page_files().size();
  // The bounds make sure the kill came while the scan was still running.
  ASSERT_GE(at_kill, 300u);
  ASSERT_LT(at_kill, 4000u) << "the scan ended before the kill";

  host = std::make_unique<HeadlessProcess>(root / "data");
  client = std::make_unique<httplib::Client>("127.0.0.1", host->port());
  client->set_read_timeout(60, 0);
  std::set<std::string> with_rows;
  // The text file name each stored page row must have.
  for (const auto& row : value("get_document_pages", {{"documentId", id}})) {
    with_rows.insert(id + "_" + std::to_string(row["page_number"].get<int>()) + ".txt");
  }
  // The new host has removed every page text without a row before answering its first call.
  EXPECT_EQ(page_files(), with_rows);
  EXPECT_EQ(value("get_document", {{"id", id}})["status"], "processing");
  std::cout << "       (" << at_kill << " page texts at the kill, " << with_rows.size() << " with rows)" << std::endl;
  // Its rescan stores each page once.
  value("scan_document_text", {{"id", id}, {"pages", {"a@example.com", "b"}}});
  EXPECT_EQ(value("get_document_pages", {{"documentId", id}}).size(), 2u);
  EXPECT_EQ(page_files(), (std::set<std::string>{id + "_0.txt", id + "_1.txt"}));
  EXPECT_EQ(host->terminate(), 0);
}

// --hub-endpoint is for test servers on this machine: anything but a
// loopback http(s) URL is refused before the data folder is touched.
TEST(HeadlessStartUp, HubEndpointTakesLoopbackUrlsOnly) {
  auto root = fs::temp_directory_path() / ("tarnel-headless-hub-" + std::to_string(getpid()));
  fs::remove_all(root);
  // Each is refused: not http or https, not a loopback host, carrying user info, a query, an
  // out-of-range port or trailing text, having no scheme, or empty.
  const char* refused[] = {
      "https://example.com",          "http://10.0.0.1:8080",       "http://127.0.0.1.example.com/",
      "http://user@127.0.0.1:80",     "http://127.0.0.1:99999",     "ftp://127.0.0.1/",
      "http://localhost.example",     "http://127.0.0.1:80?x=1",    "127.0.0.1:8080",
      "http://[::2]:80",              "http://128.0.0.1",           "http://127.0.0.1:8080 http://example.com",
      "",
  };
  for (const char* url : refused) {
    std::string out;
    // The same code as a start without a data folder, with nothing printed.
    EXPECT_EQ(run_to_exit({"--data-dir", (root / "data").string(), "--hub-endpoint", url}, out), 2) << url;
    EXPECT_EQ(out, "") << url;
  }
  // The data folder was not made for any refused URL.
  EXPECT_FALSE(fs::exists(root / "data"));
}

// A loopback hub serving the stand-in model: download, then load, through
// the host; the fetched files land in the data folder's own cache.
TEST(HeadlessHub, DownloadsAndLoadsFromALoopbackHub) {
  auto root = fs::temp_directory_path() / ("tarnel-headless-hubdl-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  ASSERT_TRUE(make_span_model(root / "model.onnx", "4d", fixture_vocab_size(), {}));
  std::ifstream in(root / "model.onnx", std::ios::binary);
  std::string model((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(model.empty());
  HubServer hub;
  // The hub serves the model file and the tokenizer under this path.
  const std::string base = "/onnx-community/gliner_large-v2.1/resolve/main/";
  hub.put(base + "onnx/model.onnx", model);
  hub.put(base + "tokenizer.json", fixture_tokenizer_json());

  // The loopback name must work as well as the hub's own endpoint.
  for (const std::string& endpoint : {hub.endpoint(), "http://localhost:" + std::to_string(hub.port()) + "/"}) {
    SCOPED_TRACE(endpoint);
    // A fresh data folder for each endpoint, so the second download is not served from the first
    // one's cache.
    fs::remove_all(root / "data");
    HeadlessProcess host(root / "data", {"--hub-endpoint", endpoint});
    httplib::Client client("127.0.0.1", host.port());
    client.set_read_timeout(60, 0);
    auto invoke = [&](const std::string& command) {
      auto res = client.Post(("/invoke/" + command).c_str(), {{"X-Tarnel-Token", host.token()}}, "{}",
                             "application/json");
      // With no response this answers null JSON, so the checks on "ok" fail rather than throw.
      return res ? json::parse(res->body) : json();
    };
    EXPECT_EQ(invoke("llm_download_model")["ok"], true);
    json status;
    // Polls for up to 600 times 50 ms, that is 30 s, until the download is no longer running.
    for (int i = 0; i < 600; ++i) {
      status = invoke("llm_status")["value"];
      if (status["downloading"] == false) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status["available"], true) << status.dump();
    EXPECT_EQ(status["downloadProgress"], 1.0);
    EXPECT_TRUE(fs::exists(root / "data" / "hub-cache"));
    EXPECT_EQ(invoke("llm_load_model")["ok"], true);
    status = invoke("llm_status")["value"];
    EXPECT_EQ(status["loaded"], true);
    EXPECT_EQ(status["device"], "CPU");
    EXPECT_EQ(host.terminate(), 0);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarnel::testing
