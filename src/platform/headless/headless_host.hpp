// The headless host: the command bridge over HTTP on 127.0.0.1, for
// end-to-end tests and for driving the core by hand. Not the product.
//
//   POST /invoke/<command>   header X-Tarnel-Token, body: JSON argument object
//     -> 200 {"ok":true,"value":V,"seq":N} or {"ok":false,"error":"TEXT","seq":N}
//        N is the number of the last event emitted before the answer.
//   POST /stage              header X-Tarnel-Token: opens a ticket for parts
//                            sent ahead of a call -> {"ok":true,"value":"TICKET",...}
//   POST /stage/TICKET/N     the body, as it is, is part N (from 0) of the ticket
//   POST /stage/TICKET/drop  ends the ticket and frees its parts
//     A POST /invoke with the header X-Tarnel-Staged: TICKET takes the
//     ticket's parts with it (see platform/base/staged_parts.hpp), or
//     answers the refusal without running when the ticket is not live.
//   GET /events              the token as header X-Tarnel-Token or as the
//                            query parameter ?token= (EventSource cannot set
//                            headers); optional ?since=N or Last-Event-ID
//                            replays kept events after N, else only new ones.
//     -> text/event-stream, each event as "id: N\nevent: NAME\ndata: JSON\n\n"
//   GET anything else        the asset handler, when one is installed
//                            (the embedded user interface); no token needed,
//                            the assets are public parts of the build.
//
// Bodies come as sent: the JSON argument whatever the Content-Type says,
// framed by Content-Length or chunked. A Content-Length that is no number
// gets 400 at once, one over the cap 413 at once, both before the body is
// read. Each connection has a thread of its own for the time it is read
// and answered; an event stream keeps its own thread, apart from these.
//
// Every request whose Host header is not this host's own address
// ("127.0.0.1:PORT" or "localhost:PORT") gets 403, and so does a command or
// event request without the right token; nothing runs for either.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/command_call.hpp"
#include "platform/base/result.hpp"
#include "platform/headless/event_log.hpp"

namespace tarnel {

struct HeadlessAsset {
  std::string body;
  std::string content_type;
};

struct HeadlessOptions {
  int port = 0;  // 0: any free port
  // Large enough for a flattened export of some hundreds of page images.
  std::size_t max_body_bytes = std::size_t{512} << 20;
  // A slow or silent client holds a connection this long at most: a
  // request's head must be in within head_timeout of the connection's start
  // (or of the previous answer), its body within body_timeout plus one
  // second per MiB (of its Content-Length, or received so far when it is
  // chunked); otherwise 408 and the connection is closed.
  std::chrono::milliseconds head_timeout{10000};
  std::chrono::milliseconds body_timeout{10000};
  // Connections being read or answered at once; more get 503 at once. A
  // connection's place is free once its last answer is sent.
  // Event streams are counted apart, so neither starves the other.
  std::size_t max_connections = 128;
  std::size_t max_event_streams = 64;
  // Serves a GET outside /invoke and /events, given the request target as
  // sent (not percent-decoded, query included); answers false for no asset.
  std::function<bool(const std::string& target, HeadlessAsset& asset)> serve_asset;
};

// A fresh random token: 32 bytes from the system's CSPRNG, in hex.
Result<std::string> make_access_token();

class HeadlessHost {
 public:
  // `commands` takes every POST /invoke call; the core's events must go to
  // `events`.
  HeadlessHost(CommandHandler commands, EventLog& events, HeadlessOptions options, std::string token);
  ~HeadlessHost();
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  // Binds 127.0.0.1 and answers the port.
  Result<int> bind();
  // Serves until stop(); answers when the server has ended. The listening
  // socket is closed once stop() is seen, before the running requests end.
  void serve();
  // Ends the event streams and the server; safe from any thread.
  void stop();

  const std::string& token() const { return token_; }
  int port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string token_;
  int port_ = 0;
};

}  // namespace tarnel
