// The call router shared by the backends: the permission check, the
// framework's plugin commands ("event", "app", "dialog", "fs", "opener")
// and the hand-over of application commands to the invoke handler.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/webview/app.hpp"

namespace tarnel {

// Which events the page listens to (listener ids per event name).
class EventHub {
 public:
  void listen(const std::string& event, std::uint64_t id);
  void unlisten(const std::string& event, std::uint64_t id);
  bool has_listener(const std::string& event) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::set<std::uint64_t>> listeners_;
};

// Native services of a backend for the dialog and opener plugins. Each
// answers through `reply` (the dialogs may answer later, on the main loop).
class Desktop {
 public:
  virtual ~Desktop() = default;
  // {"multiple", "directory", "title", "filters": [{"name", "extensions"}]}
  // -> null, a path, or a list of paths.
  virtual void open_dialog(const nlohmann::json& options, CallReply reply) = 0;
  // {"message", "title", "kind"} -> null.
  virtual void message_dialog(const nlohmann::json& options, CallReply reply) = 0;
  // {"message", "title", "okLabel", "cancelLabel"} -> boolean.
  virtual void confirm_dialog(const nlohmann::json& options, bool yes_no, CallReply reply) = 0;
  // Hands a URL to the system's default handler (never a shell).
  virtual Status open_url(const std::string& url) = 0;
};

struct RouterEnv {
  AppHandle& app;
  const Builder& builder;
  EventHub& events;
  Desktop* desktop;  // null: the plugin commands that need one answer a refusal
};

// Routes one page call; `reply` is called exactly once.
void route_call(RouterEnv& env, PageCall call, CallReply reply);

// The answer of a granted command that this application does not offer.
std::string unavailable_text(std::string_view command);

}  // namespace tarnel
