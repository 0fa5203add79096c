// Our webview framework layer: what the desktop shell needs of a webview
// framework, independent of the backend that shows it.
//
//   Builder b;
//   b.plugin("dialog").plugin("fs").plugin("opener");
//   b.setup([](AppHandle& app) { app.manage(make_state()); });
//   b.invoke_handler([](AppHandle& app, PageCall& call, CallReply& reply) { ... });
//   Result<int> code = run_gtk_app(std::move(b), std::move(shell));
//
// Page calls arrive by name with a JSON argument object. Names with the
// "plugin:" prefix go through the permission check of the shell and to
// the framework's own plugin commands; every other name goes to the invoke
// handler unchecked.
//
// A call may take parts its page sent ahead (the page images of a flattened
// export, each as it is drawn): the page opens a ticket for a command (the
// permission check of that command admits it), sends each part under the
// ticket and names the ticket in the call, which then carries the parts.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/base/staged_parts.hpp"
#include "platform/webview/shell.hpp"

namespace tarnel {

struct PageCall {
  std::string command;
  std::string args_json;  // a JSON object as text
  CallOrigin origin;
  std::optional<StagedBytes> staged;  // the parts sent ahead for this call
};

// Answers a call once: the result's JSON text, or the failure text. Safe to
// call from any thread; answers and events travel to the page through one
// first-in-first-out path, so an event emitted before an answer arrives
// before it.
using CallReply = std::function<void(Result<std::string>)>;

class AppHandle;
using SetupHook = std::function<void(AppHandle&)>;
// Takes the call (true) or declines a name it does not know (false; the
// framework then answers "Command {} not found").
using InvokeHandler = std::function<bool(AppHandle&, PageCall&, CallReply&)>;

// The running application, as the setup hook and the handlers see it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  const Shell& shell() const { return *shell_; }

  // Sends an event to every page listener of `name`; `payload_json` must be
  // one JSON value. Safe from any thread.
  virtual void emit(std::string_view name, std::string_view payload_json) = 0;

  // Closes the window and ends the event loop with `code` (main thread).
  virtual void exit(int code) = 0;

  // Managed state, one value per type. Answers false when a value of that
  // type was already registered (the first one stays).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return state_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }
  template <class T>
  T* state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    return it == state_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 protected:
  explicit AppHandle(const Shell* shell) : shell_(shell) {}

 private:
  const Shell* shell_;
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
};

struct Builder {
  std::vector<std::string> plugins;  // in registration order
  SetupHook setup_hook;
  InvokeHandler invoke;

  Builder& plugin(std::string name) {
    plugins.push_back(std::move(name));
    return *this;
  }
  Builder& setup(SetupHook hook) {
    setup_hook = std::move(hook);
    return *this;
  }
  Builder& invoke_handler(InvokeHandler handler) {
    invoke = std::move(handler);
    return *this;
  }
};

// The origin under which the window serves the embedded assets.
inline constexpr std::string_view APP_SCHEME = "tarnel";
inline constexpr std::string_view APP_ORIGIN = "tarnel://app";

// Names of the drag-and-drop events of the window's webview; payload
// {"paths": [...], "position": {"x": .., "y": ..}} ("paths" empty on leave).
inline constexpr std::string_view DRAG_ENTER_EVENT = "drag-enter";
inline constexpr std::string_view DRAG_OVER_EVENT = "drag-over";
inline constexpr std::string_view DRAG_DROP_EVENT = "drag-drop";
inline constexpr std::string_view DRAG_LEAVE_EVENT = "drag-leave";

}  // namespace tarnel
