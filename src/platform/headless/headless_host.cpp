#include "platform/headless/headless_host.hpp"

#include <sys/random.h>

#include <cerrno>
#include <future>

#include <httplib.h>

#include "platform/base/json_write.hpp"
#include "platform/base/os_error.hpp"

namespace tarnel {

namespace {

constexpr const char* TOKEN_HEADER = "X-Tarnel-Token";

bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string answer_json(const Result<std::string>& r, std::uint64_t seq) {
  JsonWriter w(r.ok() ? r->size() + 48 : 128);
  w.begin_object();
  if (r.ok()) {
    w.key("ok").value(true).key("value").raw(*r);
  } else {
    w.key("ok").value(false).key("error").value(r.error());
  }
  w.key("seq").value(seq).end_object();
  return w.take();
}

void append_sse(std::string& out, const SequencedEvent& e) {
  out += "id: " + std::to_string(e.seq) + "\nevent: " + e.name + "\ndata: " + e.payload + "\n\n";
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
  Impl(Bridge b, EventLog& e, HeadlessOptions o) : bridge(b), events(e), options(std::move(o)) {}
  Bridge bridge;
  EventLog& events;
  HeadlessOptions options;
  httplib::Server server;
};

HeadlessHost::HeadlessHost(Bridge bridge, EventLog& events, HeadlessOptions options, std::string token)
    : impl_(std::make_unique<Impl>(bridge, events, std::move(options))), token_(std::move(token)) {}

HeadlessHost::~HeadlessHost() { stop(); }

Result<int> HeadlessHost::bind() {
  auto& svr = impl_->server;
  svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // The library's default adds SO_REUSEPORT, with which a second host could
  // bind a port already in use and take part of its connections.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  svr.set_payload_max_length(impl_->options.max_body_bytes);
  svr.set_read_timeout(60, 0);
  svr.set_write_timeout(60, 0);

  // Host check and token check before any route runs.
  svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    const std::string port = std::to_string(port_);
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
      res.status = 403;
      res.set_content("forbidden host", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool guarded = req.path.rfind("/invoke/", 0) == 0 || req.path == "/events";
    if (guarded) {
      std::string presented = req.get_header_value(TOKEN_HEADER);
      if (presented.empty() && req.path == "/events" && req.has_param("token")) presented = req.get_param_value("token");
      if (!same_secret(presented, token_)) {
        res.status = 403;
        res.set_content("forbidden", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  svr.Post(R"(/invoke/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string command = req.matches[1];
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    EventLog& events = impl_->events;
    // The body is not needed after this: hand it over rather than copy it.
    std::string body = std::move(const_cast<httplib::Request&>(req).body);
    if (body.empty()) body = "{}";
    Invocation call{command, std::move(body), false, [promise, &events](Result<std::string> r) {
                      promise->set_value(answer_json(r, events.last_seq()));
                    }};
    if (!invoke_handler(impl_->bridge, std::move(call))) {
      res.set_content(answer_json(fail(command_not_found_text(command)), events.last_seq()), "application/json");
      return;
    }
    res.set_content(future.get(), "application/json");
  });

  svr.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
    std::uint64_t after = impl_->events.last_seq();
    std::string since = req.has_param("since") ? req.get_param_value("since") : req.get_header_value("Last-Event-ID");
    if (!since.empty()) {
      try {
        after = std::stoull(since);
      } catch (...) {
        res.status = 400;
        res.set_content("bad since", "text/plain");
        return;
      }
    }
    auto cursor = std::make_shared<std::uint64_t>(after);
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider("text/event-stream", [this, cursor](std::size_t, httplib::DataSink& sink) {
      EventLog& events = impl_->events;
      auto batch = events.wait_after(*cursor, std::chrono::seconds(15));
      if (events.closed()) {
        sink.done();
        return false;
      }
      std::string out;
      for (const auto& e : batch) {
        append_sse(out, e);
        *cursor = e.seq;
      }
      if (out.empty()) out = ": keep-alive\n\n";
      return sink.write(out.data(), out.size());
    });
  });

  svr.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    HeadlessAsset asset;
    // The raw target: the asset resolver does its own (single) decoding.
    if (impl_->options.serve_asset && impl_->options.serve_asset(req.target, asset)) {
      res.set_content(std::move(asset.body), asset.content_type);
      return;
    }
    res.status = 404;
    res.set_content("not found", "text/plain");
  });

  int port = 0;
  if (impl_->options.port > 0) {
    if (!svr.bind_to_port("127.0.0.1", impl_->options.port)) return fail("Failed to bind 127.0.0.1:" + std::to_string(impl_->options.port));
    port = impl_->options.port;
  } else {
    port = svr.bind_to_any_port("127.0.0.1");
    if (port <= 0) return fail("Failed to bind 127.0.0.1");
  }
  port_ = port;
  return port;
}

void HeadlessHost::serve() { impl_->server.listen_after_bind(); }

void HeadlessHost::stop() {
  impl_->events.close();
  impl_->server.stop();
}

}  // namespace tarnel
