/*
 * Tests HubClient, which fetches files of a model repository from a hub endpoint into a cache
 * folder on disk. Most tests build a Hub (a HubServer fixture plus a temporary cache), ask a
 * HubRepo for a file, and then check three things: the bytes at the returned path, the requests
 * the server logged through seen(), and the files left in the cache. A transfer that is cut off
 * keeps a ".name.part" file, and the next get resumes it with a Range header. A refused transfer
 * (bad hash, short or overlong body, bad range) keeps nothing, so the next fetch starts at byte 0.
 * OneShotServer stands in where a test needs a fixed raw HTTP answer rather than the fixture's
 * behaviour.
 */
#include "platform/hub/hub_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <sstream>

#include "../hub/hub_server.hpp"
#include "../onnx/model_fixture.hpp"
#include "platform/base/sha256.hpp"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using testing::HubServer;
using testing::TempDir;

// Reads the whole file in binary mode so that bodies can be compared byte for byte with what the
// server was given.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds deterministic lowercase filler, so calling it again with the same n rebuilds the exact
// expected body. For example, i=0 gives 'a' and i=1 gives 'a' + 7919 % 26 = 'a' + 15 = 'p'.
std::string big_body(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7919) % 26);
  return s;
}

// Pairs one fake hub with one temporary cache folder. Each repo() call creates a new HubClient
// over the same folder, so a later call sees only what earlier calls left on disk.
struct Hub {
  HubServer server;
  TempDir cache;
  // Each call opens repository "org/repo" at revision "main", whose files the server serves under
  // /org/repo/resolve/main/. The cap is the largest file size the client will accept.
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
  // Exactly one request per file: nothing has been fetched twice yet.
  EXPECT_EQ(hub.server.seen().size(), 2u);

  // A fresh client, not the same repo object, so the hit can only come from the files already on
  // disk.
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
  // Nothing was put on the server for this path, so the fetch gets a 404, and the error text is
  // expected to carry that status.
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
  // The cache layout the client uses: repository id "org/repo" becomes folder "models--org-repo",
  // the revision a subfolder, and the file keeps its name.
  const fs::path entry = hub.cache.path / "models--org-repo" / "main" / "tokenizer.json";
  fs::create_directories(entry.parent_path());
  fs::create_symlink(entry.filename(), entry);  // a link to itself: every query fails
  auto got = hub.repo().get("tokenizer.json");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(read_file(*got), "{\"x\": 2}");
  // The unreadable entry was replaced by the fetched file, not kept beside it.
  EXPECT_FALSE(fs::is_symlink(entry));
}

TEST(HubClient, ACutTransferResumesFromWhereItStopped) {
  Hub hub;
  const std::string body = big_body(300000);
  hub.server.put("/org/repo/resolve/main/onnx/model.onnx", body);
  // The first transfer of this path stops after 120000 of the 300000 bytes; later requests are
  // served whole.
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
  // The resume asks only for what is missing: the 120000 bytes already kept are bytes 0 to 119999.
  EXPECT_EQ(seen[1].range, "bytes=120000-");
}

// The files of the cache folder other than lock files.
std::vector<std::string> cached_files(const fs::path& cache) {
  // Iterates with an error_code, so a missing or unreadable cache gives an empty list instead of
  // throwing. Paths come back relative to the cache, and ".part" files are listed because only
  // ".lock" names are skipped.
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file() && !name.ends_with(".lock")) out.push_back(fs::relative(it->path(), cache).string());
  }
  return out;
}

std::string upper(std::string s) {
  // The cast to unsigned char keeps std::toupper defined for any byte value. Tests use this to
  // send the hash in upper case.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(HubClient, AFileUnlikeWhatTheHubAnnouncedIsRefusedAndNotKept) {
  const std::string real = big_body(50000);
  const std::string sha = *sha256_hex(real);
  std::string noise = real;
  // Changes one byte at offset 777 and keeps the length at 50000, so only a hash check can tell
  // noise from real.
  noise[777] ^= 0x5a;
  const std::string size = std::to_string(real.size());
  struct Case {
    std::string name;
    std::string served;                                       // what the hub sends
    std::vector<std::pair<std::string, std::string>> on_hub;  // headers of the hub's own answer
    bool through_redirect;                                    // the body comes from elsewhere
    std::string want;                                         // in the error, "" for success
  };
  // The announced hash or size comes from headers on the hub's own answer, even when the body
  // arrives after a redirect. The last two cases show that tags which are not a full SHA-256
  // announce nothing, so noise is then accepted as it is.
  const Case cases[] = {
      {"noise under X-Linked-Etag", noise, {{"X-Linked-Etag", "\"" + sha + "\""}}, false, "SHA-256"},
      {"noise under a bare upper-case ETag", noise, {{"ETag", upper(sha)}}, false, "SHA-256"},
      {"noise of the right size behind a redirect", noise,
       {{"X-Linked-Etag", "\"" + sha + "\""}, {"X-Linked-Size", size}}, true, "SHA-256"},
      {"a short body of matching length", real.substr(0, 30000), {{"X-Linked-Size", size}}, true, "announced 50000"},
      {"the announced file, redirected", real, {{"X-Linked-Etag", "\"" + sha + "\""}, {"X-Linked-Size", size}}, true, ""},
      // Tags that are no SHA-256 (a git object id, a weak tag) announce nothing.
      {"a git object id", noise, {{"ETag", "\"" + sha.substr(0, 40) + "\""}}, false, ""},
      {"a weak tag", noise, {{"ETag", "W/\"" + sha + "\""}}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hub hub;
    const std::string path = "/org/repo/resolve/main/onnx/model.onnx";
    // With a redirect, the body lives at /blobs/x while the headers stay on the original path.
    const std::string served_at = c.through_redirect ? "/blobs/x" : path;
    hub.server.put(served_at, c.served);
    if (c.through_redirect) hub.server.redirect(path, "/blobs/x");
    for (const auto& [name, value] : c.on_hub) hub.server.header(path, name, value);
    auto got = hub.repo().get("onnx/model.onnx");
    if (c.want.empty()) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(read_file(*got), c.served);
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().find(c.want), std::string::npos) << got.error();
    // A refused body leaves not even a ".part" file behind.
    EXPECT_EQ(cached_files(hub.cache.path), std::vector<std::string>{});

    // Nothing of it is resumed: the next fetch asks for the whole file.
    hub.server.put(served_at, real);
    // Clears the request log so that the range check below sees only the refetch.
    hub.server.forget_seen();
    auto again = hub.repo().get("onnx/model.onnx");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(read_file(*again), real);
    for (const auto& seen : hub.server.seen()) EXPECT_EQ(seen.range, "") << seen.path;
  }
}

TEST(HubClient, AResumedFileIsCheckedWhole) {
  const std::string body = big_body(300000);
  // Each round cuts the transfer at 120000 bytes and resumes it. The spliced round changes the
  // rest of the file on the server in between, so the hash is then expected to fail.
  for (bool spliced : {false, true}) {
    SCOPED_TRACE(spliced ? "spliced" : "same content");
    Hub hub;
    const std::string path = "/org/repo/resolve/main/onnx/model.onnx";
    hub.server.put(path, body);
    hub.server.header(path, "X-Linked-Etag", "\"" + *sha256_hex(body) + "\"");
    hub.server.cut_once(path, 120000);
    auto repo = hub.repo();
    ASSERT_FALSE(repo.get("onnx/model.onnx").ok());
    if (spliced) {
      // The rest comes from a changed file the server does not tell apart.
      std::string other = body;
      // Offset 200000 lies past the 120000 bytes already kept, so the change arrives only in the
      // resumed tail. Only a check of the whole assembled file against the announced hash finds
      // it.
      other[200000] ^= 1;
      hub.server.put(path, other);
    }
    auto second = repo.get("onnx/model.onnx");
    EXPECT_EQ(second.ok(), !spliced) << (second.ok() ? "" : second.error());
    // When the check fails, the kept part is dropped too: zero files remain, not even the part.
    EXPECT_EQ(cached_files(hub.cache.path).size(), spliced ? 0u : 1u);
  }
}

TEST(HubClient, ForgetRemovesTheEntryAndItsPart) {
  Hub hub;
  const std::string path = "/org/repo/resolve/main/onnx/model.onnx";
  hub.server.put(path, big_body(200000));
  hub.server.put("/org/repo/resolve/main/tokenizer.json", "{}");
  auto repo = hub.repo();
  // Forgetting a file that was never cached still succeeds.
  EXPECT_TRUE(repo.forget("onnx/model.onnx").ok());  // nothing cached yet
  ASSERT_TRUE(repo.get("onnx/model.onnx").ok());
  ASSERT_TRUE(repo.get("tokenizer.json").ok());
  ASSERT_TRUE(repo.forget("onnx/model.onnx").ok());
  EXPECT_EQ(cached_files(hub.cache.path), std::vector<std::string>{"models--org-repo/main/tokenizer.json"});

  hub.server.cut_once(path, 1000);
  ASSERT_FALSE(repo.get("onnx/model.onnx").ok());
  // Two files: the tokenizer and the ".part" left by the cut at byte 1000.
  ASSERT_EQ(cached_files(hub.cache.path).size(), 2u);  // the part beside the tokenizer
  ASSERT_TRUE(repo.forget("onnx/model.onnx").ok());
  EXPECT_EQ(cached_files(hub.cache.path).size(), 1u);
  hub.server.forget_seen();
  ASSERT_TRUE(repo.get("onnx/model.onnx").ok());
  // An empty range shows that forget removed the part, so nothing is resumed.
  EXPECT_EQ(hub.server.seen().at(0).range, "");  // fetched afresh, not resumed
  EXPECT_FALSE(repo.forget("../x").ok());
}

// Answers one connection with a fixed response, whatever was asked.
class OneShotServer {
 public:
  // Binds loopback with port 0, so the system picks a free port; getsockname then reads the chosen
  // port back. The thread accepts a single connection, reads only up to the end of the request
  // head, records it, sends the fixed response and closes the connection.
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
  // shutdown on the listening socket wakes an accept that is still waiting because no client ever
  // came, so join does not block.
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request head the single client sent, kept so tests can check its Range and If-Range lines.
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
  // A part of 5 bytes, so the client is expected to ask for byte 5 onward.
  testing::write_text(dir / ".m.bin.part", "01234");
  {
    // Answers with a range that starts at 0 instead of 5. Appending it would duplicate bytes 0 to
    // 4, so the client must refuse it.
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
  // The refused resume also discards the old part, and no final file is created.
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
  // The cut transfer kept the 5 bytes that did arrive. The "v1" tag is stored with them, as the
  // If-Range on the next request shows.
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
  // After success, both the part and its stored tag are removed.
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
    // A redirect loop is cut off after a bounded number of hops; here at most 6 requests reach the
    // server.
    EXPECT_LE(hub.server.seen().size(), 6u) << bad;
  }
}

TEST(HubClient, ARedirectLeavesALoopbackHubOnlyForThisMachine) {
  Hub hub;
  HubServer other;  // another origin, on this machine too
  other.put("/blobs/abc", "model bytes");
  const std::string other_port = std::to_string(other.port());
  // Targets off this machine: an address outside loopback and a host name that is not localhost.
  // Both are refused before anything is cached.
  hub.server.redirect("/org/repo/resolve/main/away.onnx", "http://10.255.255.1:9/blobs/abc");
  hub.server.redirect("/org/repo/resolve/main/named.onnx", "http://example.invalid/blobs/abc");
  hub.server.redirect("/org/repo/resolve/main/near.onnx", "http://localhost:" + other_port + "/blobs/abc");
  auto repo = hub.repo();
  for (const char* file : {"away.onnx", "named.onnx"}) {
    auto r = repo.get(file);
    ASSERT_FALSE(r.ok()) << file;
    EXPECT_NE(r.error().find("redirected to"), std::string::npos) << r.error();
  }
  EXPECT_TRUE(cached_files(hub.cache.path).empty());
  auto near = repo.get("near.onnx");
  ASSERT_TRUE(near.ok()) << near.error();
  EXPECT_EQ(read_file(*near), "model bytes");
}

// hub_redirect_allowed is a pure check of endpoint against target. From these cases: a loopback
// endpoint allows any loopback host and port with the same scheme, while an https endpoint allows
// other https hosts but not loopback ones. A changed scheme or an unparsable target is refused.
TEST(HubClient, RedirectTargetsFollowTheEndpointsRules) {
  struct Case {
    const char* endpoint;
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:5000", "http://127.0.0.1:5000/blobs/a", true},
      {"http://127.0.0.1:5000/prefix", "http://127.9.0.1:81/a", true},
      {"http://127.0.0.1:5000", "http://localhost:6000/a", true},
      {"http://localhost:5000", "http://[::1]:6000/a", true},
      {"http://127.0.0.1:5000", "http://10.0.0.1:5000/a", false},
      {"http://127.0.0.1:5000", "http://127.0.0.1.example.org/a", false},
      {"http://127.0.0.1:5000", "http://128.0.0.1/a", false},
      {"http://127.0.0.1:5000", "https://127.0.0.1:5000/a", false},
      {"https://hub.example.org", "https://cdn.example.net/blob?sig=1", true},
      {"https://hub.example.org", "https://HUB.example.org:443/a", true},
      {"https://hub.example.org", "http://cdn.example.net/blob", false},
      {"https://hub.example.org", "https://127.0.0.1/a", false},
      {"https://hub.example.org", "https://localhost:8080/a", false},
      {"https://hub.example.org", "file:///etc/passwd", false},
      {"https://hub.example.org", "not a url", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hub_redirect_allowed(c.endpoint, c.target), c.allowed) << c.endpoint << " -> " << c.target;
  }
}

TEST(HubClient, ABodyPastWhatWasAnnouncedIsStoppedAndNotKept) {
  using Flow = HubServer::Flow;
  struct Case {
    const char* name;
    const char* announced;  // X-Linked-Size, or none
    Flow flow;
    std::uint64_t cap;
    const char* error;
  };
  const Case cases[] = {
      {"longer.bin", "1000", Flow::Ends, DEFAULT_HUB_MAX_FILE_BYTES, "more than the 1000 bytes it announced"},
      {"endless.bin", "300000", Flow::Endless, DEFAULT_HUB_MAX_FILE_BYTES, "more than the 300000 bytes it announced"},
      {"unsized.bin", nullptr, Flow::Endless, 1 << 20, "larger than the limit of 1048576 bytes"},
  };
  for (const Case& c : cases) {
    Hub hub;
    const std::string path = std::string("/org/repo/resolve/main/") + c.name;
    hub.server.stream(path, big_body(5000), c.flow);
    if (c.announced) hub.server.header(path, "X-Linked-Size", c.announced);
    auto r = hub.repo(c.cap).get(c.name);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    EXPECT_TRUE(cached_files(hub.cache.path).empty()) << c.name;
  }
}

TEST(HubClient, AStalledTransferTimesOutAndCanBeResumed) {
  Hub hub;
  const std::string path = "/org/repo/resolve/main/m.bin";
  hub.server.stream(path, big_body(4000), HubServer::Flow::Stalls);
  auto repo = hub.repo();
  // The options are an idle limit of 300 ms and no cancel flag; the error reports the limit in
  // seconds, 0.3 s.
  auto r = repo.get("m.bin", {std::chrono::milliseconds(300), nullptr});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("no data from the hub for 0.3 s"), std::string::npos) << r.error();
  const fs::path part = hub.cache.path / "models--org-repo" / "main" / ".m.bin.part";
  ASSERT_TRUE(fs::exists(part));
  // Unlike a refused body, a stalled transfer keeps all 4000 bytes it received, so the next get
  // can resume from there.
  EXPECT_EQ(read_file(part), big_body(4000));
}

TEST(HubClient, ACancelledTransferEndsAndLeavesNoPart) {
  Hub hub;
  hub.server.stream("/org/repo/resolve/main/m.bin", "z", HubServer::Flow::Trickles);
  hub.server.put("/org/repo/resolve/main/next.bin", "next");
  auto repo = hub.repo();
  std::atomic<bool> cancel{false};
  const fs::path part = hub.cache.path / "models--org-repo" / "main" / ".m.bin.part";
  std::thread canceller([&] {
    // Once the body is coming (the part is written through a buffer, so its
    // size says nothing yet).
    while (hub.server.seen().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  // The idle limit is 60 s, so only the cancel flag, set about 300 ms into the body, can end this
  // get.
  auto r = repo.get("m.bin", {std::chrono::milliseconds(60000), &cancel});
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("download cancelled"), std::string::npos) << r.error();
  // A cancelled transfer removes its part, unlike a stalled one.
  EXPECT_FALSE(fs::exists(part));
  // The client still works after a cancel: a following get succeeds.
  EXPECT_TRUE(repo.get("next.bin").ok());
}

TEST(HubClient, FileAboveTheCapIsRefused) {
  Hub hub;
  hub.server.put("/org/repo/resolve/main/big.bin", big_body(5000));
  hub.server.put("/org/repo/resolve/main/small.bin", big_body(1000));
  // A cap of 4096 bytes lies between the two sizes, 1000 and 5000.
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
  // Refused names include ids that are not exactly owner/name, revisions containing ".." or "/",
  // and file paths that are absolute, climb with "..", start with a dot, contain spaces or "?", or
  // are empty.
  const Case bad[] = {
      {"../x", "main", "a"},      {"org/repo/extra", "main", "a"}, {"org/repo", "..", "a"},
      {"org/repo", "a/b", "a"},   {"org/repo", "main", "a/../b"},  {"org/repo", "main", "/etc/passwd"},
      {"org/repo", "main", ".a"}, {"org/repo", "main", "a b"},     {"org/repo", "main", "a?b=c"},
      {"org/repo", "main", ""},   {"", "main", "a"},               {"org\\repo", "main", "a"},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(client->model(c.repo, c.revision).get(c.file).ok()) << c.repo << " " << c.revision << " " << c.file;
  }
  // Every refusal happens before any request reaches the server.
  EXPECT_TRUE(hub.server.seen().empty());
  EXPECT_TRUE(hub_valid_repo_id("onnx-community/gliner_large-v2.1"));
  EXPECT_TRUE(hub_valid_file_path("onnx/model.onnx"));

  // Refused endpoints: a scheme other than http or https, no host, embedded user information, or
  // no scheme at all.
  for (const char* e : {"ftp://example.org", "file:///tmp", "https://user:pw@example.org", "https://", "example.org"}) {
    EXPECT_FALSE(HubClient::create({e, hub.cache.path}).ok()) << e;
  }
  EXPECT_TRUE(HubClient::create({std::string(DEFAULT_HUB_ENDPOINT), hub.cache.path}).ok());
}

}  // namespace
}  // namespace tarnel
