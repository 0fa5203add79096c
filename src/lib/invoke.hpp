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
//     answer(fail(command_not_found_text(name)));   // not one of the 26
//
// invoke_handler only matches the name and queues the command's task; it
// never waits. The reply is called exactly once, from a worker thread (or a
// blocking-pool thread for llm_load_model), with the compact JSON text of
// the result ("null" for none) or the command's failure text.
#pragma once

#include <string>
#include <string_view>

#include "commands/opener.hpp"
#include "platform/base/command_call.hpp"

namespace tarnel {

struct AppState;
class TaskRuntime;

// Everything a command may use. The referenced objects outlive every task.
struct Bridge {
  AppState& state;
  TaskRuntime& runtime;
  EventSink& events;
  Opener& opener;

  // A bridge is itself the hosts' command handler (see invoke_handler).
  bool operator()(Invocation call) const;
};

// True when `name` is exactly one of the 26 command names.
bool is_command_name(std::string_view name);

// Takes the call when its name is one of the 26 commands and queues its task
// on the runtime (true), else leaves the call unanswered (false).
bool invoke_handler(const Bridge& bridge, Invocation invocation);

}  // namespace tarnel
