#include "platform/hub/hub_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <sstream>

#include "../hub/hub_server.hpp"
#include "../onnx/model_fixture.hpp"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using testing::HubServer;
using testing::TempDir;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string big_body(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7919) % 26);
  return s;
}

struct Hub {
  HubServer server;
  TempDir cache;
  HubRepo repo(std::uint64_t cap = DEFAULT_HUB_MAX_FILE_BYTES) {
    auto c = HubClient::create({server.endpoint(), cache.path, cap});
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
    return c->model("org/repo", "main");
  }
};

TEST(HubClient, FetchesOnceThenAnswersFromTheCache) {
  Hub hub;
  hub.server.put("/org/repo/resolve/main/tokenizer.json", "{\"x\": 1}");
  hub.server.put("/org/repo/resolve/main/onnx/model.onnx", big_body(100000));
  auto repo = hub.repo();
  auto tok = repo.get("tokenizer.json");
  ASSERT_TRUE(tok.ok()) << tok.error();
  EXPECT_EQ(read_file(*tok), "{\"x\": 1}");
  auto model = repo.get("onnx/model.onnx");
  ASSERT_TRUE(model.ok()) << model.error();
  EXPECT_EQ(read_file(*model), big_body(100000));
  EXPECT_EQ(hub.server.seen().size(), 2u);

  auto again = hub.repo().get("onnx/model.onnx");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *model);
  EXPECT_EQ(hub.server.seen().size(), 2u);  // no transfer
  // No partial file is left behind (lock files stay, as locks must).
  for (const auto& e : fs::recursive_directory_iterator(hub.cache.path)) {
    if (e.is_regular_file()) {
      EXPECT_NE(e.path().extension(), ".part") << e.path();
    }
  }
}

TEST(HubClient, MissingFileIsAnErrorAndLeavesNothing) {
  Hub hub;
  auto got = hub.repo().get("gliner_config.json");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().find("404"), std::string::npos) << got.error();
  for (const auto& e : fs::recursive_directory_iterator(hub.cache.path)) {
    if (e.is_regular_file()) {
      EXPECT_NE(e.path().extension(), ".part") << e.path();
    }
  }
}

TEST(HubClient, ACacheEntryThatCannotBeQueriedIsFetchedAgain) {
  Hub hub;
  hub.server.put("/org/repo/resolve/main/tokenizer.json", "{\"x\": 2}");
  const fs::path entry = hub.cache.path / "models--org-repo" / "main" / "tokenizer.json";
  fs::create_directories(entry.parent_path());
  fs::create_symlink(entry.filename(), entry);  // a link to itself: every query fails
  auto got = hub.repo().get("tokenizer.json");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(read_file(*got), "{\"x\": 2}");
  EXPECT_FALSE(fs::is_symlink(entry));
}

TEST(HubClient, ACutTransferResumesFromWhereItStopped) {
  Hub hub;
  const std::string body = big_body(300000);
  hub.server.put("/org/repo/resolve/main/onnx/model.onnx", body);
  hub.server.cut_once("/org/repo/resolve/main/onnx/model.onnx", 120000);
  auto repo = hub.repo();
  auto first = repo.get("onnx/model.onnx");
  ASSERT_FALSE(first.ok());
  auto second = repo.get("onnx/model.onnx");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(read_file(*second), body);
  const auto seen = hub.server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].range, "");
  EXPECT_EQ(seen[1].range, "bytes=120000-");
}

// Answers one connection with a fixed response, whatever was asked.
class OneShotServer {
 public:
  explicit OneShotServer(std::string response) : response_(std::move(response)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      std::string req;
      while (req.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      request = req;
      (void)::send(c, response_.data(), response_.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string request;

 private:
  std::string response_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(HubClient, AResumeAnsweredWithAnotherRangeIsDropped) {
  TempDir cache;
  const fs::path dir = cache.path / "models--org-repo" / "main";
  fs::create_directories(dir);
  testing::write_text(dir / ".m.bin.part", "01234");
  {
    OneShotServer server(
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 10\r\n"
        "Connection: close\r\n\r\n0123456789");
    auto client = HubClient::create({server.endpoint(), cache.path});
    ASSERT_TRUE(client.ok());
    auto got = client->model("org/repo", "main").get("m.bin");
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().find("range"), std::string::npos) << got.error();
    EXPECT_NE(server.request.find("Range: bytes=5-"), std::string::npos) << server.request;
  }
  EXPECT_FALSE(fs::exists(dir / ".m.bin.part"));
  EXPECT_FALSE(fs::exists(dir / "m.bin"));
}

TEST(HubClient, AResumeAsksOnlyForTheSameContent) {
  TempDir cache;
  const fs::path dir = cache.path / "models--org-repo" / "main";
  {
    // The first answer is cut after 5 of its 10 bytes.
    OneShotServer server(
        "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 10\r\nConnection: close\r\n\r\n01234");
    auto client = HubClient::create({server.endpoint(), cache.path});
    ASSERT_TRUE(client.ok());
    ASSERT_FALSE(client->model("org/repo", "main").get("m.bin").ok());
  }
  EXPECT_EQ(read_file(dir / ".m.bin.part"), "01234");
  {
    // The file changed on the hub: a server honouring If-Range sends it whole.
    OneShotServer server(
        "HTTP/1.1 200 OK\r\nETag: \"v2\"\r\nContent-Length: 10\r\nConnection: close\r\n\r\nABCDEFGHIJ");
    auto client = HubClient::create({server.endpoint(), cache.path});
    ASSERT_TRUE(client.ok());
    auto got = client->model("org/repo", "main").get("m.bin");
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_NE(server.request.find("Range: bytes=5-"), std::string::npos) << server.request;
    EXPECT_NE(server.request.find("If-Range: \"v1\""), std::string::npos) << server.request;
    EXPECT_EQ(read_file(*got), "ABCDEFGHIJ");
  }
  EXPECT_FALSE(fs::exists(dir / ".m.bin.part"));
  EXPECT_FALSE(fs::exists(dir / ".m.bin.etag"));
}

TEST(HubClient, RedirectsAreBoundedAndKeepTheScheme) {
  Hub hub;
  hub.server.put("/blobs/abc", "model bytes");
  hub.server.redirect("/org/repo/resolve/main/a.onnx", "/blobs/abc");
  hub.server.redirect("/org/repo/resolve/main/tls.onnx",
                      "https://127.0.0.1:" + std::to_string(hub.server.port()) + "/blobs/abc");
  hub.server.redirect("/org/repo/resolve/main/file.onnx", "file:///etc/passwd");
  hub.server.redirect("/org/repo/resolve/main/loop.onnx", "/org/repo/resolve/main/loop.onnx");
  auto repo = hub.repo();
  auto ok = repo.get("a.onnx");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(read_file(*ok), "model bytes");
  EXPECT_EQ(ok->filename(), "a.onnx");  // named by us, not by the server

  for (const char* bad : {"tls.onnx", "file.onnx", "loop.onnx"}) {
    hub.server.forget_seen();
    auto r = repo.get(bad);
    EXPECT_FALSE(r.ok()) << bad;
    EXPECT_LE(hub.server.seen().size(), 6u) << bad;
  }
}

TEST(HubClient, FileAboveTheCapIsRefused) {
  Hub hub;
  hub.server.put("/org/repo/resolve/main/big.bin", big_body(5000));
  hub.server.put("/org/repo/resolve/main/small.bin", big_body(1000));
  auto repo = hub.repo(4096);
  auto big = repo.get("big.bin");
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().find("limit"), std::string::npos) << big.error();
  EXPECT_TRUE(repo.get("small.bin").ok());
}

TEST(HubClient, NamesAndEndpointsAreChecked) {
  Hub hub;
  auto client = HubClient::create({hub.server.endpoint(), hub.cache.path});
  ASSERT_TRUE(client.ok());
  struct Case {
    const char* repo;
    const char* revision;
    const char* file;
  };
  const Case bad[] = {
      {"../x", "main", "a"},      {"org/repo/extra", "main", "a"}, {"org/repo", "..", "a"},
      {"org/repo", "a/b", "a"},   {"org/repo", "main", "a/../b"},  {"org/repo", "main", "/etc/passwd"},
      {"org/repo", "main", ".a"}, {"org/repo", "main", "a b"},     {"org/repo", "main", "a?b=c"},
      {"org/repo", "main", ""},   {"", "main", "a"},               {"org\\repo", "main", "a"},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(client->model(c.repo, c.revision).get(c.file).ok()) << c.repo << " " << c.revision << " " << c.file;
  }
  EXPECT_TRUE(hub.server.seen().empty());
  EXPECT_TRUE(hub_valid_repo_id("onnx-community/gliner_large-v2.1"));
  EXPECT_TRUE(hub_valid_file_path("onnx/model.onnx"));

  for (const char* e : {"ftp://example.org", "file:///tmp", "https://user:pw@example.org", "https://", "example.org"}) {
    EXPECT_FALSE(HubClient::create({e, hub.cache.path}).ok()) << e;
  }
  EXPECT_TRUE(HubClient::create({std::string(DEFAULT_HUB_ENDPOINT), hub.cache.path}).ok());
}

}  // namespace
}  // namespace tarnel
