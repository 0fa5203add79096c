#include "platform/headless/headless_host.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/base/json_write.hpp"
#include "platform/base/os_error.hpp"
#include "platform/base/staged_parts.hpp"
#include "platform/headless/http_request.hpp"

namespace tarnel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* TOKEN_HEADER = "X-Tarnel-Token";
constexpr const char* STAGED_HEADER = "X-Tarnel-Staged";
constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;
constexpr std::size_t MAX_CHUNK_LINE = 1024;
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(60);
// An idle event stream sends a comment this often, and looks for a closed
// peer every second in between.
constexpr auto STREAM_KEEP_ALIVE = std::chrono::seconds(15);
constexpr auto STREAM_CHECK = std::chrono::seconds(1);

bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string answer_json(Result<std::string> r, std::uint64_t seq) {
  if (r.ok()) {
    // Written around the value in its own text: a long answer is not copied.
    std::string text = std::move(r).value();
    text.insert(0, R"({"ok":true,"value":)");
    text += R"(,"seq":)";
    text += std::to_string(seq);
    text += '}';
    return text;
  }
  JsonWriter w(128);
  w.begin_object().key("ok").value(false).key("error").value(r.error()).key("seq").value(seq).end_object();
  return w.take();
}

void append_sse(std::string& out, const SequencedEvent& e) {
  out += "id: " + std::to_string(e.seq) + "\nevent: " + e.name + "\ndata: " + e.payload + "\n\n";
}

const char* reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

int millis_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, 1 << 30));
}

enum class Io { Ok, Closed, TimedOut, Failed };

// One accepted socket (non-blocking) and the bytes read past what has been
// taken so far.
struct Connection {
  int fd = -1;
  std::string pending;
  std::vector<char> scratch;

  // Waits for `events` on the socket until the deadline.
  Io wait(short events, Clock::time_point deadline) const {
    for (;;) {
      int ms = millis_until(deadline);
      if (ms == 0) return Io::TimedOut;
      pollfd p{fd, events, 0};
      int r = ::poll(&p, 1, ms);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Io::Failed;
      if (r == 0) return Io::TimedOut;
      return Io::Ok;
    }
  }

  // Reads what is there (at least one byte) onto the end of `out`, at
  // most `limit`.
  Io read_into(std::string& out, std::size_t limit, Clock::time_point deadline) {
    if (scratch.empty()) scratch.resize(256 * 1024);
    limit = std::min(limit, scratch.size());
    for (;;) {
      ssize_t n = ::recv(fd, scratch.data(), limit, 0);
      if (n > 0) {
        out.append(scratch.data(), static_cast<std::size_t>(n));
        return Io::Ok;
      }
      if (n == 0) return Io::Closed;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Io::Failed;
      if (Io w = wait(POLLIN, deadline); w != Io::Ok) return w;
    }
  }

  Io fill(Clock::time_point deadline) { return read_into(pending, 64 * 1024, deadline); }

  Io write_all(std::string_view data, Clock::time_point deadline) const {
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Io::Failed;
      if (Io w = wait(POLLOUT, deadline); w != Io::Ok) return w;
    }
    return Io::Ok;
  }

  // Exactly `n` bytes appended to `out`: first those already read, then
  // straight from the socket. When its room runs out, `out` grows to what is
  // still to come, but to at most four times what has arrived: a claimed
  // length is trusted only as far as its bytes back it, and a large body
  // moves once or twice instead of at every doubling.
  Io read_exact(std::string& out, std::uint64_t n, Clock::time_point deadline) {
    std::size_t from_pending = static_cast<std::size_t>(std::min<std::uint64_t>(n, pending.size()));
    out.append(pending, 0, from_pending);
    pending.erase(0, from_pending);
    n -= from_pending;
    while (n > 0) {
      if (out.capacity() - out.size() < (1 << 20)) {
        const std::uint64_t room = std::min<std::uint64_t>(n, std::max<std::size_t>(out.size(), 1 << 20) * 3);
        out.reserve(out.size() + static_cast<std::size_t>(room));
      }
      std::size_t before = out.size();
      Io r = read_into(out, static_cast<std::size_t>(std::min<std::uint64_t>(n, 1 << 20)), deadline);
      if (r != Io::Ok) return r;
      n -= out.size() - before;
    }
    return Io::Ok;
  }

  // One line ending in CRLF, without it; at most `limit` bytes.
  Io read_line(std::string& line, std::size_t limit, Clock::time_point deadline) {
    for (;;) {
      std::size_t end = pending.find("\r\n");
      if (end != std::string::npos) {
        if (end > limit) return Io::Failed;
        line.assign(pending, 0, end);
        pending.erase(0, end + 2);
        return Io::Ok;
      }
      if (pending.size() > limit + 1) return Io::Failed;  // room for a CR whose LF is still to come
      if (Io r = fill(deadline); r != Io::Ok) return r;
    }
  }
};

std::string response_head(int status, std::string_view content_type, std::size_t length, bool keep_alive) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  if (!content_type.empty()) out += "Content-Type: " + std::string(content_type) + "\r\n";
  out += "Content-Length: " + std::to_string(length) + "\r\n";
  if (!keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

// The time a body may take: `base`, plus a second for every MiB of it.
Clock::time_point body_deadline(Clock::time_point start, std::chrono::milliseconds base, std::uint64_t bytes) {
  return start + base + std::chrono::seconds(bytes >> 20);
}

// 408 for a read that ran out of time, else 400.
int chunk_failure(Io r) { return r == Io::TimedOut ? 408 : 400; }

// The body of a chunked request, at most `cap` bytes; trailers are skipped.
// It is held to the rule of a sized body, counted on what has arrived: in
// by `base` after `start`, plus a second per MiB received. Answers 0 when
// whole, else the status to answer.
int read_chunked(Connection& c, std::string& body, std::size_t cap, Clock::time_point start,
                 std::chrono::milliseconds base) {
  std::string line;
  auto deadline = [&] { return body_deadline(start, base, body.size()); };
  for (;;) {
    if (Io r = c.read_line(line, MAX_CHUNK_LINE, deadline()); r != Io::Ok) return chunk_failure(r);
    std::string_view size_text = line;
    size_text = size_text.substr(0, size_text.find(';'));
    while (!size_text.empty() && (size_text.back() == ' ' || size_text.back() == '\t')) size_text.remove_suffix(1);
    std::uint64_t size = 0;
    auto [ptr, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    if (size_text.empty() || ec != std::errc() || ptr != size_text.data() + size_text.size()) return 400;
    if (size == 0) break;
    if (size > cap - body.size()) return 413;
    // A MiB at a time, so each one received extends the time left.
    while (size > 0) {
      const std::uint64_t step = std::min<std::uint64_t>(size, 1 << 20);
      if (Io r = c.read_exact(body, step, deadline()); r != Io::Ok) return chunk_failure(r);
      size -= step;
    }
    if (Io r = c.read_line(line, 0, deadline()); r != Io::Ok) return chunk_failure(r);
    if (!line.empty()) return 400;
  }
  std::size_t trailer_bytes = 0;
  do {
    if (Io r = c.read_line(line, MAX_CHUNK_LINE, deadline()); r != Io::Ok) return chunk_failure(r);
    trailer_bytes += line.size();
    if (trailer_bytes > MAX_HEAD_BYTES) return 431;
  } while (!line.empty());
  return 0;
}

}  // namespace

Result<std::string> make_access_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Failed to make an access token: " + last_os_error_text());
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}

struct HeadlessHost::Impl {
  Impl(CommandHandler c, EventLog& e, HeadlessOptions o, std::string t)
      : commands(std::move(c)), events(e), options(std::move(o)), token(std::move(t)) {}
  ~Impl() {
    if (listen_fd >= 0) ::close(listen_fd);
    for (int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
  }

  CommandHandler commands;
  EventLog& events;
  HeadlessOptions options;
  const std::string token;
  int port = 0;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  StagedParts staged;

  std::mutex mutex;
  std::condition_variable all_done;
  std::set<int> open_fds;
  std::size_t connections = 0;  // reading or answering a request
  std::size_t streams = 0;      // event streams
  std::size_t threads = 0;

  void serve_connection(int fd);
  // Answers one request; false when the connection is to be closed.
  bool handle(Connection& c, const HttpRequestHead& head, bool& counted);
  bool invoke(Connection& c, const HttpRequestHead& head);
  bool stage(Connection& c, const HttpRequestHead& head);
  // Reads the request's body into `body`; false when the connection is to be
  // closed (the refusal, if any, has been sent).
  bool read_body(Connection& c, const HttpRequestHead& head, std::string& body);
  void stream_events(Connection& c, const HttpRequestHead& head);

  bool respond(Connection& c, int status, std::string_view content_type, std::string_view body, bool keep_alive) {
    std::string out = response_head(status, content_type, body.size(), keep_alive);
    // Small answers go out in one piece; a large body is not copied.
    if (body.size() <= 16 * 1024) {
      out.append(body);
      return c.write_all(out, Clock::now() + WRITE_TIMEOUT) == Io::Ok && keep_alive;
    }
    auto deadline = Clock::now() + WRITE_TIMEOUT;
    return c.write_all(out, deadline) == Io::Ok && c.write_all(body, deadline) == Io::Ok && keep_alive;
  }
  bool refuse(Connection& c, int status, std::string_view text) {
    respond(c, status, "text/plain", text, false);
    return false;
  }
};

HeadlessHost::HeadlessHost(CommandHandler commands, EventLog& events, HeadlessOptions options, std::string token)
    : impl_(std::make_unique<Impl>(std::move(commands), events, std::move(options), token)), token_(std::move(token)) {}

HeadlessHost::~HeadlessHost() { stop(); }

Result<int> HeadlessHost::bind() {
  Impl& im = *impl_;
  if (::pipe2(im.wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail("Failed to bind 127.0.0.1: " + last_os_error_text());
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("Failed to bind 127.0.0.1: " + last_os_error_text());
  // No SO_REUSEPORT: with it a second host could bind a port already in
  // use and take part of its connections.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(im.options.port));
  const std::string where = im.options.port > 0 ? "127.0.0.1:" + std::to_string(im.options.port) : "127.0.0.1";
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    return fail("Failed to bind " + where);
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return fail("Failed to bind " + where);
  }
  im.listen_fd = fd;
  port_ = ntohs(addr.sin_port);
  im.port = port_;
  return port_;
}

void HeadlessHost::serve() {
  Impl& im = *impl_;
  if (im.listen_fd < 0) return;
  while (!im.stopping.load()) {
    pollfd p[2] = {{im.listen_fd, POLLIN, 0}, {im.wake[0], POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || im.stopping.load()) break;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(im.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or a connection gone before it was taken: wait
      // a moment rather than spin.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      std::lock_guard lock(im.mutex);
      if (im.connections >= im.options.max_connections) {
        static constexpr std::string_view BUSY =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::send(fd, BUSY.data(), BUSY.size(), MSG_NOSIGNAL);
        ::close(fd);
        continue;
      }
      ++im.connections;
      ++im.threads;
      im.open_fds.insert(fd);
    }
    std::thread([&im, fd] { im.serve_connection(fd); }).detach();
  }
  // No more connections: a client that comes while the running ones end is
  // refused at once rather than left waiting in the backlog.
  ::close(im.listen_fd);
  im.listen_fd = -1;
  std::unique_lock lock(im.mutex);
  for (int fd : im.open_fds) ::shutdown(fd, SHUT_RDWR);
  im.all_done.wait(lock, [&] { return im.threads == 0; });
}

void HeadlessHost::stop() {
  Impl& im = *impl_;
  im.stopping.store(true);
  im.events.close();
  if (im.wake[1] >= 0) {
    char b = 1;
    (void)!::write(im.wake[1], &b, 1);
  }
  std::lock_guard lock(im.mutex);
  for (int fd : im.open_fds) ::shutdown(fd, SHUT_RDWR);
}

void HeadlessHost::Impl::serve_connection(int fd) {
  Connection c;
  c.fd = fd;
  bool counted = true;  // in `connections` (not once it streams events)
  for (;;) {
    if (stopping.load()) break;
    const auto head_deadline = Clock::now() + options.head_timeout;
    std::size_t end = std::string::npos;
    Io r = Io::Ok;
    for (;;) {
      // Empty lines before a request line are skipped.
      while (c.pending.rfind("\r\n", 0) == 0) c.pending.erase(0, 2);
      end = c.pending.find("\r\n\r\n");
      if (end != std::string::npos || c.pending.size() > MAX_HEAD_BYTES) break;
      r = c.fill(head_deadline);
      if (r != Io::Ok) break;
    }
    if (r == Io::TimedOut && !c.pending.empty()) {
      refuse(c, 408, "request head timed out");
      break;
    }
    if (r != Io::Ok) break;  // closed, failed, or idle past the time-out
    if (end == std::string::npos || end > MAX_HEAD_BYTES) {
      refuse(c, 431, "request head too large");
      break;
    }
    auto parsed = parse_request_head(std::string_view(c.pending).substr(0, end));
    c.pending.erase(0, end + 4);
    if (auto* error = std::get_if<HttpHeadError>(&parsed)) {
      refuse(c, error->status, error->reason);
      break;
    }
    if (!handle(c, std::get<HttpRequestHead>(parsed), counted)) break;
  }
  // Answered: the place is free for the next client while this one lingers.
  if (counted) {
    std::lock_guard lock(mutex);
    --connections;
  }
  // A lingering close: the peer gets the last answer before the reset that
  // unread bytes would cause.
  ::shutdown(fd, SHUT_WR);
  std::string drain;
  auto until = Clock::now() + std::chrono::milliseconds(500);
  for (std::size_t total = 0; total < (1 << 20); total += drain.size()) {
    drain.clear();
    if (c.read_into(drain, 64 * 1024, until) != Io::Ok) break;
  }
  std::lock_guard lock(mutex);
  open_fds.erase(fd);
  ::close(fd);
  --threads;
  all_done.notify_all();
}

bool HeadlessHost::Impl::handle(Connection& c, const HttpRequestHead& head, bool& counted) {
  // Host and token are checked before any body is read or anything runs.
  const std::string host = head.header("Host");
  const std::string own = std::to_string(port);
  if (host != "127.0.0.1:" + own && host != "localhost:" + own) return refuse(c, 403, "forbidden host");
  const bool staging = head.path == "/stage" || head.path.rfind("/stage/", 0) == 0;
  const bool guarded = head.path.rfind("/invoke/", 0) == 0 || head.path == "/events" || staging;
  if (guarded) {
    std::string presented = head.header(TOKEN_HEADER);
    if (presented.empty() && head.path == "/events") presented = head.param("token").value_or("");
    if (!same_secret(presented, token)) return refuse(c, 403, "forbidden");
  }

  if (head.method == "POST" && head.path.rfind("/invoke/", 0) == 0) return invoke(c, head);
  if (head.method == "POST" && staging) return stage(c, head);

  // Nothing else takes a body.
  if (head.framing != BodyFraming::None) return refuse(c, 400, "unexpected body");
  if (head.method == "GET" && head.path == "/events") {
    {
      std::lock_guard lock(mutex);
      if (streams >= options.max_event_streams) return refuse(c, 503, "too many event streams");
      ++streams;
      --connections;
      counted = false;
    }
    all_done.notify_all();
    stream_events(c, head);
    std::lock_guard lock(mutex);
    --streams;
    return false;
  }
  if (head.method == "GET") {
    HeadlessAsset asset;
    // The raw target: the asset resolver does its own (single) decoding.
    if (options.serve_asset && options.serve_asset(head.target, asset)) {
      return respond(c, 200, asset.content_type, asset.body, head.keep_alive);
    }
  }
  return respond(c, 404, "text/plain", "not found", head.keep_alive);
}

bool HeadlessHost::Impl::invoke(Connection& c, const HttpRequestHead& head) {
  const std::string command = head.path.substr(8);
  if (command.empty() || command.find('/') != std::string::npos) {
    return head.framing == BodyFraming::None ? respond(c, 404, "text/plain", "not found", head.keep_alive)
                                             : refuse(c, 404, "not found");
  }
  // The body is the JSON argument whatever its Content-Type says.
  std::string body;
  if (!read_body(c, head, body)) return false;
  if (body.empty()) body = "{}";
  // A call that takes the parts sent ahead names their ticket; they are
  // handed over whole, or the call does not run.
  std::optional<StagedBytes> parts;
  if (std::string ticket = head.header(STAGED_HEADER); !ticket.empty()) {
    auto taken = staged.take(ticket);
    if (!taken) return respond(c, 200, "application/json", answer_json(taken.take_error(), events.last_seq()), head.keep_alive);
    parts = std::move(taken).value();
  }

  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  EventLog& log = events;
  Invocation call{command, std::move(body), false, [promise, &log](Result<std::string> r) {
                    promise->set_value(answer_json(std::move(r), log.last_seq()));
                  },
                  std::move(parts)};
  if (!commands(std::move(call))) {
    return respond(c, 200, "application/json", answer_json(fail(command_not_found_text(command)), events.last_seq()),
                   head.keep_alive);
  }
  std::string answer = future.get();
  return respond(c, 200, "application/json", answer, head.keep_alive);
}

bool HeadlessHost::Impl::read_body(Connection& c, const HttpRequestHead& head, std::string& body) {
  const std::size_t cap = options.max_body_bytes;
  if (head.framing == BodyFraming::Length && head.content_length > cap) return refuse(c, 413, "request body too large");
  if (head.expect_continue && c.write_all("HTTP/1.1 100 Continue\r\n\r\n", Clock::now() + WRITE_TIMEOUT) != Io::Ok) {
    return false;
  }
  const auto start = Clock::now();
  if (head.framing == BodyFraming::Length) {
    const auto deadline = body_deadline(start, options.body_timeout, head.content_length);
    body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(head.content_length, 64 << 20)));
    Io r = c.read_exact(body, head.content_length, deadline);
    if (r == Io::TimedOut) return refuse(c, 408, "request body timed out");
    if (r != Io::Ok) return false;
  } else if (head.framing == BodyFraming::Chunked) {
    int status = read_chunked(c, body, cap, start, options.body_timeout);
    if (status == 408) return refuse(c, 408, "request body timed out");
    if (status != 0) return refuse(c, status, "bad chunked body");
  }
  return true;
}

// POST /stage opens a ticket; POST /stage/TICKET/N keeps the body as part N;
// POST /stage/TICKET/drop ends the ticket. Each answers like a command.
bool HeadlessHost::Impl::stage(Connection& c, const HttpRequestHead& head) {
  const std::string_view rest = std::string_view(head.path).substr(std::min<std::size_t>(head.path.size(), 7));
  const std::size_t slash = rest.find('/');
  const std::string_view ticket = rest.substr(0, slash);
  const std::string_view part = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  const bool open = head.path == "/stage";
  const bool drop = !open && part == "drop";
  std::size_t index = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), index);
  const bool put = !open && !drop && !part.empty() && ec == std::errc() && end == part.data() + part.size();
  if (!open && !drop && !put) {
    return head.framing == BodyFraming::None ? respond(c, 404, "text/plain", "not found", head.keep_alive)
                                             : refuse(c, 404, "not found");
  }
  std::string body;
  if (!read_body(c, head, body)) return false;
  Result<std::string> answer = std::string("null");
  if (open) {
    JsonWriter w;
    w.value(staged.open());
    answer = w.take();
  } else if (drop) {
    staged.drop(ticket);
  } else if (Status kept = staged.put(ticket, index, std::move(body)); !kept) {
    answer = kept.take_error();
  }
  return respond(c, 200, "application/json", answer_json(std::move(answer), events.last_seq()), head.keep_alive);
}

void HeadlessHost::Impl::stream_events(Connection& c, const HttpRequestHead& head) {
  std::uint64_t cursor = events.last_seq();
  std::optional<std::string> since = head.param("since");
  if (!since) {
    std::string last = head.header("Last-Event-ID");
    if (!last.empty()) since = last;
  }
  if (since) {
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(since->data(), since->data() + since->size(), n);
    if (since->empty() || ec != std::errc() || ptr != since->data() + since->size()) {
      refuse(c, 400, "bad since");
      return;
    }
    cursor = n;
  }
  // Chunked for HTTP/1.1; an HTTP/1.0 peer gets the stream up to the close.
  const bool chunked = !head.http10;
  std::string start = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n";
  start += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n";
  if (c.write_all(start, Clock::now() + WRITE_TIMEOUT) != Io::Ok) return;
  auto send = [&](const std::string& text) {
    if (!chunked) return c.write_all(text, Clock::now() + WRITE_TIMEOUT) == Io::Ok;
    char size[20];
    auto [end, ec] = std::to_chars(size, size + sizeof size, text.size(), 16);
    std::string framed(size, end);
    framed += "\r\n";
    framed += text;
    framed += "\r\n";
    return c.write_all(framed, Clock::now() + WRITE_TIMEOUT) == Io::Ok;
  };

  auto quiet_since = Clock::now();
  for (;;) {
    auto batch = events.wait_after(cursor, std::chrono::duration_cast<std::chrono::milliseconds>(STREAM_CHECK));
    if (events.closed() || stopping.load()) break;
    std::string out;
    for (const auto& e : batch) {
      append_sse(out, e);
      cursor = e.seq;
    }
    if (out.empty()) {
      // A peer that has gone away (or sends anything: it has no more to
      // say on this connection) ends the stream.
      pollfd p{c.fd, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 0) > 0) return;
      if (Clock::now() - quiet_since < STREAM_KEEP_ALIVE) continue;
      out = ": keep-alive\n\n";
    }
    if (!send(out)) return;
    quiet_since = Clock::now();
  }
  if (chunked) (void)c.write_all("0\r\n\r\n", Clock::now() + std::chrono::seconds(1));
}

}  // namespace tarnel
