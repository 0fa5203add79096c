// A loopback HTTP server that plays the model hub for tests: files by path,
// with a few that misbehave on purpose.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarnel::testing {

class HubServer {
 public:
  struct Seen {
    std::string path;
    std::string range;
  };

  HubServer() {
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the loop runs would be lost, so wait for it.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HubServer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Serves `body` at `path`.
  void put(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> l(m_);
    files_[path] = std::move(body);
  }
  // The first request for `path` sends the headers of the whole body but only
  // `cut` bytes of it, then drops the connection.
  void cut_once(const std::string& path, std::size_t cut) {
    std::lock_guard<std::mutex> l(m_);
    cuts_[path] = cut;
  }
  // How a body without a length goes on after `head`: not at all (it ends
  // there), for ever at full speed, for ever one byte every 20 ms, or silent
  // after it until the server stops.
  enum class Flow { Ends, Endless, Trickles, Stalls };
  // Serves `head` at `path` as a chunked body that goes on as `flow` says.
  void stream(const std::string& path, std::string head, Flow flow) {
    std::lock_guard<std::mutex> l(m_);
    streams_[path] = {std::move(head), flow};
  }
  // Answers `path` with a redirect to `location`.
  void redirect(const std::string& path, std::string location) {
    std::lock_guard<std::mutex> l(m_);
    redirects_[path] = std::move(location);
  }
  // Adds a header to every answer at `path`, a redirect too (the hub sends
  // a large file's X-Linked-Etag and X-Linked-Size with its redirect).
  void header(const std::string& path, std::string name, std::string value) {
    std::lock_guard<std::mutex> l(m_);
    headers_[path].emplace_back(std::move(name), std::move(value));
  }
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> l(m_);
    return seen_;
  }
  void forget_seen() {
    std::lock_guard<std::mutex> l(m_);
    seen_.clear();
  }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> l(m_);
    seen_.push_back({req.path, req.get_header_value("Range")});
    if (auto h = headers_.find(req.path); h != headers_.end()) {
      for (const auto& [name, value] : h->second) res.set_header(name, value);
    }
    if (auto r = redirects_.find(req.path); r != redirects_.end()) {
      res.set_redirect(r->second);
      return;
    }
    if (auto st = streams_.find(req.path); st != streams_.end()) {
      auto [head, flow] = st->second;
      res.set_chunked_content_provider("application/octet-stream", [this, head, flow](std::size_t offset,
                                                                                        httplib::DataSink& sink) {
        if (offset == 0) return sink.write(head.data(), head.size());
        switch (flow) {
          case Flow::Ends:
            sink.done();
            return true;
          case Flow::Endless: {
            static const std::string block(64 * 1024, 'x');
            return !stopping_ && sink.write(block.data(), block.size());
          }
          case Flow::Trickles:
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return !stopping_ && sink.write("y", 1);
          case Flow::Stalls:
            while (!stopping_ && sink.is_writable()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return false;
        }
        return false;
      });
      return;
    }
    auto f = files_.find(req.path);
    if (f == files_.end()) {
      res.status = 404;
      res.set_content("Entry not found", "text/plain");
      return;
    }
    const std::string body = f->second;
    if (auto c = cuts_.find(req.path); c != cuts_.end()) {
      const std::size_t cut = c->second;
      cuts_.erase(c);
      res.set_content_provider(body.size(), "application/octet-stream",
                               [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset < cut) sink.write(body.data() + offset, cut - offset);
                                 return false;  // drop the connection mid-way
                               });
      return;
    }
    // Ranges are honoured by the library for a provider of known length.
    res.set_content_provider(body.size(), "application/octet-stream",
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               sink.write(body.data() + offset, length);
                               return true;
                             });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex m_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::size_t> cuts_;
  std::map<std::string, std::string> redirects_;
  std::map<std::string, std::pair<std::string, Flow>> streams_;
  std::atomic<bool> stopping_{false};
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> headers_;
  std::vector<Seen> seen_;
};

}  // namespace tarnel::testing
