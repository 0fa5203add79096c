// The command bridge between a host (the desktop window or the headless
// loopback host) and the core.
//
// A host owns one AppState (setup_app), one TaskRuntime, one EventSink and
// one Opener for the life of the process, and hands every command call to
// invoke_handler:
//
//   Bridge bridge{*state, runtime, sink, opener};
//   Invocation call{"get_document", R"({"id":"..."})", false, reply};
//   if (!invoke_handler(bridge, std::move(call)))
//     answer(fail(command_not_found_text(name)));   // not one of the 25
//
// invoke_handler only matches the name and queues the command's task; it
// never waits. The reply is called exactly once, from a worker thread (or a
// blocking-pool thread for llm_load_model), with the compact JSON text of
// the result ("null" for none) or the command's failure text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace tarnel {

struct AppState;
class TaskRuntime;

// Where the core's events go ("scan-progress", "llm-progress"). Called from
// worker threads, possibly several at once; an implementation must be
// thread-safe. Delivery failures are the sink's own business: the core
// ignores them.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, std::string_view payload_json) = 0;
};

// Opens a file with the desktop's default program for it (no program named
// by the caller, never through a shell). Answers a description of the
// failure. open_file has already checked that the path is a regular file.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open(const std::string& path) = 0;
};

// The answer of one call: the result's JSON text, or the failure text.
using Reply = std::function<void(Result<std::string>)>;

struct Invocation {
  std::string command;
  std::string args_json;       // the JSON argument object as text
  bool bytes_payload = false;  // the call carried raw bytes, not JSON
  Reply reply;
};

// Everything a command may use. The referenced objects outlive every task.
struct Bridge {
  AppState& state;
  TaskRuntime& runtime;
  EventSink& events;
  Opener& opener;
};

// True when `name` is exactly one of the 25 command names.
bool is_command_name(std::string_view name);

// Takes the call when its name is one of the 25 commands and queues its task
// on the runtime (true), else leaves the call unanswered (false).
bool invoke_handler(const Bridge& bridge, Invocation invocation);

// "Command {} not found", the host's answer when invoke_handler declines.
std::string command_not_found_text(std::string_view name);

}  // namespace tarnel
