// The host in-process against clients that are slow, hold streams open or
// frame their bodies badly: commands still answer, bad framing gets its
// status at once, and a body is the JSON argument whatever its type says.
// Every client here is bounded in count and in time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "lib/setup.hpp"
#include "platform/base/base64.hpp"
#include "platform/headless/headless_host.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/commands/command_harness.hpp"
#include "tests/commands/fixtures.hpp"

namespace tarnel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A plain TCP client on 127.0.0.1.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  bool send(const std::string& data) { return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size()); }
  // What arrives until `done` holds for it, the peer closes, or `limit` passes.
  std::string read_until(std::chrono::milliseconds limit, const std::function<bool(const std::string&)>& done) {
    auto deadline = Clock::now() + limit;
    while (!done(got_)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got_.append(buf, static_cast<std::size_t>(n));
    }
    return got_;
  }
  std::string read_head(std::chrono::milliseconds limit) {
    return read_until(limit, [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; });
  }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string got_;
};

class HostClients : public ::testing::Test {
 protected:
  void start(HeadlessOptions options) {
    root = fresh_temp_dir("host-clients");
    auto opened = open_app_state(root / "data");
    ASSERT_TRUE(opened.ok());
    state = std::move(opened).value();
    runtime = std::make_unique<TaskRuntime>(4);
    host = std::make_unique<HeadlessHost>(Bridge{*state, *runtime, events, opener}, events, options, "secret");
    auto bound = host->bind();
    ASSERT_TRUE(bound.ok()) << bound.error();
    port = *bound;
    server = std::thread([this] { host->serve(); });
  }
  void TearDown() override {
    if (host) host->stop();
    if (server.joinable()) server.join();
    host.reset();
    runtime.reset();
    state.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::string head_lines() { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\nX-Tarnel-Token: secret\r\n"; }
  // One command through a fresh client that gives up after `limit`.
  httplib::Result command(const std::string& name, const std::string& body, const std::string& type,
                          int limit_seconds = 10) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(limit_seconds, 0);
    client.set_connection_timeout(limit_seconds, 0);
    return client.Post(("/invoke/" + name).c_str(), {{"X-Tarnel-Token", "secret"}}, body, type.c_str());
  }

  std::filesystem::path root;
  std::unique_ptr<AppState> state;
  std::unique_ptr<TaskRuntime> runtime;
  EventLog events;
  RecordingOpener opener;
  std::unique_ptr<HeadlessHost> host;
  std::thread server;
  int port = 0;
};

TEST_F(HostClients, SlowHeadsAndOpenStreamsDoNotStarveCommands) {
  HeadlessOptions options;
  options.head_timeout = std::chrono::milliseconds(1500);
  start(options);

  // Forty clients that send a header line now and then, forty event streams.
  std::vector<std::unique_ptr<RawClient>> slow, streams;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send("POST /invoke/llm_status HTTP/1.1\r\n");
    streams.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(streams.back()->connected());
    streams.back()->send("GET /events HTTP/1.1\r\n" + head_lines() + "\r\n");
  }
  for (auto& s : streams) EXPECT_EQ(s->read_head(std::chrono::seconds(10)).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  for (auto& s : slow) s->send("X-Slow: 1\r\n");

  for (int i = 0; i < 3; ++i) {
    auto r = command("llm_status", "{}", "application/json", 5);
    ASSERT_TRUE(r) << "no answer while slow clients and streams are open";
    EXPECT_EQ(r->status, 200);
    for (auto& s : slow) s->send("X-Slow: 2\r\n");
  }

  // The slow heads run out of time: 408 and the connection closed.
  for (auto& s : slow) {
    std::string got = s->read_until(std::chrono::seconds(10), [](const std::string&) { return false; });
    EXPECT_EQ(got.rfind("HTTP/1.1 408 ", 0), 0u) << got;
    EXPECT_TRUE(s->closed());
  }
  // The streams are still there and get the next event.
  events.emit("scan-progress", "{\"page\":7}");
  for (auto& s : streams) {
    std::string got = s->read_until(std::chrono::seconds(10), [](const std::string& t) { return t.find("\"page\":7") != std::string::npos; });
    EXPECT_NE(got.find("event: scan-progress\ndata: {\"page\":7}"), std::string::npos);
  }
}

TEST_F(HostClients, BadFramingIsAnsweredAtOnce) {
  HeadlessOptions options;
  options.max_body_bytes = 4096;
  start(options);
  struct Case {
    std::string fields;
    std::string status;
  };
  const Case cases[] = {
      {"Content-Length: abc\r\n", "400"},
      {"Content-Length: -5\r\n", "400"},
      {"Content-Length: 99999999999999999999999\r\n", "400"},
      {"Content-Length: 5\r\nContent-Length: 6\r\n", "400"},
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "400"},
      {"Transfer-Encoding: gzip\r\n", "501"},
      {"Content-Length: 5000\r\n", "413"},
      // A second Host, alike or not, in any case: only the first was checked.
      {"Host: 127.0.0.1:" + std::to_string(port) + "\r\n", "400"},
      {"host: attacker.example\r\n", "400"},
  };
  for (const auto& c : cases) {
    // The head only: none of these waits for a body that never comes.
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    client.send("POST /invoke/llm_status HTTP/1.1\r\n" + head_lines() + c.fields + "\r\n");
    std::string got = client.read_head(std::chrono::seconds(5));
    EXPECT_EQ(got.rfind("HTTP/1.1 " + c.status + " ", 0), 0u) << c.fields << " -> " << got;
  }
  // An expectation of 100-continue gets it before the body is sent, and a
  // chunked body is read whole.
  RawClient expecting(port);
  expecting.send("POST /invoke/llm_status HTTP/1.1\r\n" + head_lines() + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(expecting.read_head(std::chrono::seconds(5)), "HTTP/1.1 100 Continue\r\n\r\n");
  RawClient chunked(port);
  chunked.send("POST /invoke/get_document HTTP/1.1\r\n" + head_lines() +
               "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"id\r\n6;x=y\r\n\":\"no\"\r\n1\r\n}\r\n0\r\n\r\n");
  std::string got = chunked.read_until(std::chrono::seconds(5), [](const std::string& s) { return s.find("seq") != std::string::npos; });
  EXPECT_NE(got.find(R"({"ok":false,"error":"Document not found")"), std::string::npos) << got;
}

TEST_F(HostClients, TrickledBodiesTimeOutByWhatTheyBroughtAndFreeTheirPlace) {
  HeadlessOptions options;
  options.body_timeout = std::chrono::milliseconds(1500);
  options.max_connections = 16;
  start(options);
  // Each shape is sent a few bytes at a time, never finished.
  struct Shape {
    const char* fields;
    const char* first;
    const char* more;  // sent every 200 ms after `first`
  };
  const Shape shapes[] = {
      {"Transfer-Encoding: chunked\r\n", "f9\r\n{\"id\":", "0000000000"},  // one chunk's data trickled
      {"Transfer-Encoding: chunked\r\n", "1\r\n{\r\n", "1\r\nx\r\n"},     // chunk after chunk
      {"Transfer-Encoding: chunked\r\n", "1", ""},                       // a size line never ended
      {"Content-Length: 249\r\n", "{\"id\":", "0000000000"},              // a sized body, the same rule
  };
  // Twenty in all: more than the host takes at once.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int round = 0; round < 5; ++round) {
    for (const Shape& shape : shapes) {
      slow.push_back(std::make_unique<RawClient>(port));
      slow.back()->send(std::string("POST /invoke/get_document HTTP/1.1\r\n") + head_lines() + shape.fields +
                        "\r\n" + shape.first);
    }
  }
  for (int step = 0; step < 5; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (std::size_t i = 0; i < slow.size(); ++i) slow[i]->send(shapes[i % std::size(shapes)].more);
  }
  // Every one held a place is answered 408 and closed; those past the
  // limit were turned away at once.
  int timed_out = 0;
  for (std::size_t i = 0; i < slow.size(); ++i) {
    std::string got = slow[i]->read_until(std::chrono::seconds(10), [](const std::string&) { return false; });
    EXPECT_TRUE(got.rfind("HTTP/1.1 408 ", 0) == 0 || got.rfind("HTTP/1.1 503 ", 0) == 0) << i << ": " << got;
    EXPECT_TRUE(slow[i]->closed()) << i;
    timed_out += got.rfind("HTTP/1.1 408 ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(timed_out, 16);
  // Their places are free again.
  auto r = command("llm_status", "{}", "application/json", 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(HostClients, ABodyIsTheArgumentWhateverItsContentType) {
  start(HeadlessOptions{});
  // Above 8 KB, as `curl -d` sends it: form-encoded by its header only.
  nlohmann::json upload = {{"filename", "big.pdf"}, {"data", base64_encode(minimal_pdf(std::string(12000, 'x')))}};
  for (const char* type : {"application/x-www-form-urlencoded", "text/plain", "multipart/form-data; boundary=x"}) {
    auto r = command("upload_document_bytes", upload.dump(), type);
    ASSERT_TRUE(r) << type;
    EXPECT_EQ(r->status, 200) << type;
    auto answer = nlohmann::json::parse(r->body);
    EXPECT_EQ(answer["ok"], true) << type << ": " << r->body;
  }
}

}  // namespace
}  // namespace tarnel::testing
