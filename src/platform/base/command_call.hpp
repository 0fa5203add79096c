// A command call as a host hands it to the core, and where the core's
// events go. Both hosts (the window and the loopback host) speak it; the
// core's dispatcher takes it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/base/staged_parts.hpp"

namespace tarnel {

// Where the core's events go ("scan-progress", "llm-progress"). Called from
// worker threads, possibly several at once; an implementation must be
// thread-safe. Delivery failures are the sink's own business: the core
// ignores them.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, std::string_view payload_json) = 0;
};

// The answer of one call: the result's JSON text, or the failure text.
using Reply = std::function<void(Result<std::string>)>;

struct Invocation {
  std::string command;
  std::string args_json;       // the JSON argument object as text
  bool bytes_payload = false;  // the call carried raw bytes, not JSON
  Reply reply;
  // The parts the page sent ahead for this call, taken from their ticket
  // (the JPEG bytes of a flattened export's pages, by page index).
  std::optional<StagedBytes> staged;
};

// Takes the call (true: its reply will be called exactly once) or declines
// a name it does not know (false: the call stays unanswered).
using CommandHandler = std::function<bool(Invocation)>;

// "Command {} not found", a host's answer when the handler declines.
inline std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace tarnel
