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
#include <string>
#include <vector>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/base/base64.hpp"
#include "tests/commands/fixtures.hpp"
#include "tests/document/small_jpeg.hpp"

extern char** environ;

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class HeadlessProcess {
 public:
  explicit HeadlessProcess(const fs::path& data_dir) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string exe = TARNEL_BINARY_DIR "/tarnel-headless";
    std::string flag = "--data-dir", dir = data_dir.string();
    char* argv[] = {exe.data(), flag.data(), dir.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line_ += c;
    close(out[0]);
    auto at = line_.find("127.0.0.1:");
    port_ = std::stoi(line_.substr(at + 10));
    token_ = line_.substr(line_.find("token=") + 6);
  }
  ~HeadlessProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // SIGTERM and the exit status.
  int terminate() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& line() const { return line_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  pid_t pid_ = -1;
  std::string line_;
  int port_ = 0;
  std::string token_;
};

// Runs the host with `args` to its end; answers the exit status and what
// it printed on standard output.
int run_to_exit(std::vector<std::string> args, std::string& out) {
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
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return -1;
  }
  // A host that starts after all is stopped after 20 s.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char c;
      if (read(pipe_fds[0], &c, 1) != 1) break;
      out += c;
    } else if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(HeadlessStartUp, FailuresEndWithTheirCodeBeforeTheReadyLine) {
  auto root = fs::temp_directory_path() / ("tarnel-headless-start-" + std::to_string(getpid()));
  fs::create_directories(root);
  std::ofstream(root / "file") << "x";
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
    EXPECT_EQ(run_to_exit(c.args, out), c.code) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(out, "");
  }
  taken.stop();
  fs::remove_all(root);
}

class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("tarnel-headless-" + std::to_string(getpid()));
    fs::remove_all(root);
    host = std::make_unique<HeadlessProcess>(root / "data");
    client = std::make_unique<httplib::Client>("127.0.0.1", host->port());
    client->set_read_timeout(60, 0);
  }
  void TearDown() override {
    host.reset();
    fs::remove_all(root);
  }
  json invoke(const std::string& command, const json& args) {
    auto res = client->Post(("/invoke/" + command).c_str(), {{"X-Tarnel-Token", host->token()}}, args.dump(),
                            "application/json");
    EXPECT_TRUE(res);
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200);
    return json::parse(res->body);
  }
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
  EXPECT_EQ(host->token().size(), 64u);

  json upload = {{"filename", "a.pdf"}, {"data", base64_encode(minimal_pdf("x"))}};
  auto no_token = client->Post("/invoke/upload_document_bytes", upload.dump(), "application/json");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 403);
  auto wrong = client->Post("/invoke/upload_document_bytes", {{"X-Tarnel-Token", std::string(64, '0')}},
                            upload.dump(), "application/json");
  EXPECT_EQ(wrong->status, 403);
  auto bad_host = client->Post("/invoke/upload_document_bytes",
                               {{"X-Tarnel-Token", host->token()}, {"Host", "attacker.example:" + std::to_string(host->port())}},
                               upload.dump(), "application/json");
  EXPECT_EQ(bad_host->status, 403);
  auto events = client->Get(("/events?token=" + std::string(64, 'f')).c_str());
  EXPECT_EQ(events->status, 403);
  EXPECT_FALSE(fs::exists(root / "data" / "documents"));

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
  std::thread reader([&] {
    httplib::Client events_client("127.0.0.1", host->port());
    events_client.set_read_timeout(30, 0);
    std::string buffer;
    events_client.Get(("/events?since=0&token=" + host->token()).c_str(), [&](const char* data, size_t len) {
      buffer.append(data, len);
      std::size_t end;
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

  auto answer = invoke("scan_document_text", {{"id", id}, {"pages", {"mail a@example.com", "b@example.org"}}});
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
  json page = {{"jpegBase64", base64_encode(std::string_view(reinterpret_cast<const char*>(SMALL_JPEG), sizeof SMALL_JPEG))},
               {"width", 16}, {"height", 16}, {"pageWidth", 612}, {"pageHeight", 792}};
  std::string path = value("export_clean_flat", {{"id", id}, {"pages", {page, page}}});
  EXPECT_EQ(fs::path(path), root / "data" / "clean" / "Road_redacted.pdf");
  EXPECT_EQ(value("get_document", {{"id", id}})["status"], "complete");
  EXPECT_EQ(value("search_history", {{"query", "road"}}).size(), 1u);
  EXPECT_EQ(value("delete_document", {{"id", id}}), nullptr);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(host->terminate(), 0);
}

}  // namespace
}  // namespace tarnel::testing
