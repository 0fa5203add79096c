/*
 * Routes page calls to their handlers after the shell's admission check, and keeps the listener
 * registry that emit consults. route_call asks shell.admit for a decision: an exempt command goes
 * to the builder's invoke with its staged parts, while any other is split into plugin and name,
 * has its args parsed again and goes to the event, app, dialog or opener handler, and fs is always
 * refused. Each handler answers through the CallReply once, the dialog ones later from the
 * dialog's response. EventHub guards its map with a mutex, so listen and has_listener may run on
 * different threads.
 */
#include "platform/webview/router.hpp"

#include <algorithm>

#include "platform/base/json_write.hpp"

namespace tarnel {

// Ids form a set per event, so listening twice with one id records it once.
void EventHub::listen(const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_[event].insert(id);
}

// Unknown events or ids are ignored.
void EventHub::unlisten(const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  it->second.erase(id);
  // An event loses its entry with its last id, so has_listener is a plain key lookup.
  if (it->second.empty()) listeners_.erase(it);
}

bool EventHub::has_listener(const std::string& event) const {
  std::lock_guard lock(mutex_);
  return listeners_.count(event) != 0;
}

std::string unavailable_text(std::string_view command) {
  return "Command " + std::string(command) + " is not available in this application";
}

namespace {

std::string json_text(const nlohmann::json& value) { return json_dump(value); }

// A missing key and a wrong type give different errors; {"event":3} gives the expected-a-string
// text.
Result<std::string> string_arg(const nlohmann::json& args, const char* key, std::string_view command) {
  if (!args.contains(key)) return fail("command " + std::string(command) + " missing required key " + key);
  if (!args[key].is_string())
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                "`: expected a string");
  return args[key].get<std::string>();
}

Result<std::uint64_t> id_arg(const nlohmann::json& args, const char* key, std::string_view command) {
  if (!args.contains(key)) return fail("command " + std::string(command) + " missing required key " + key);
  // Only unsigned integers pass: -1, 1.5 or "7" are refused.
  if (!args[key].is_number_unsigned())
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                "`: expected u64");
  return args[key].get<std::uint64_t>();
}

bool registered(const Builder& b, std::string_view plugin) {
  return std::find(b.plugins.begin(), b.plugins.end(), plugin) != b.plugins.end();
}

// Options of the dialog commands: either the object itself or under "options".
const nlohmann::json& dialog_options(const nlohmann::json& args) {
  static const nlohmann::json empty = nlohmann::json::object();
  if (args.contains("options") && args["options"].is_object()) return args["options"];
  return args.is_object() ? args : empty;
}

// listen reads its id from handler and answers it back; unlisten reads eventId and answers null.
void event_plugin(RouterEnv& env, std::string_view name, const std::string& command,
                  const nlohmann::json& args, CallReply& reply) {
  if (name == "listen" || name == "unlisten") {
    Result<std::string> event = string_arg(args, "event", command);
    if (!event) return reply(event.take_error());
    Result<std::uint64_t> id = id_arg(args, name == "listen" ? "handler" : "eventId", command);
    if (!id) return reply(id.take_error());
    if (name == "listen") {
      env.events.listen(*event, *id);
      return reply(std::to_string(*id));
    }
    env.events.unlisten(*event, *id);
    return reply(std::string("null"));
  }
  if (name == "emit" || name == "emit_to") {
    Result<std::string> event = string_arg(args, "event", command);
    if (!event) return reply(event.take_error());
    // emit and emit_to both go through app.emit; a missing payload is sent as null.
    nlohmann::json payload = args.contains("payload") ? args["payload"] : nlohmann::json();
    env.app.emit(*event, json_text(payload));
    return reply(std::string("null"));
  }
  reply(fail(unavailable_text(command)));
}

void app_plugin(RouterEnv& env, std::string_view name, const std::string& command, CallReply& reply) {
  const Shell& shell = env.app.shell();
  // Both version names answer the shell's version as JSON.
  if (name == "version" || name == "framework_version")
    return reply(json_text(nlohmann::json(shell.version)));
  if (name == "name") return reply(json_text(nlohmann::json(shell.display_name)));
  if (name == "identifier") return reply(json_text(nlohmann::json(shell.identifier)));
  reply(fail(unavailable_text(command)));
}

void dialog_plugin(RouterEnv& env, std::string_view name, const std::string& command,
                   const nlohmann::json& args, CallReply& reply) {
  // Without a desktop, every dialog command is unavailable.
  if (!env.desktop) return reply(fail(unavailable_text(command)));
  const nlohmann::json& options = dialog_options(args);
  if (name == "open") return env.desktop->open_dialog(options, std::move(reply));
  if (name == "message") return env.desktop->message_dialog(options, std::move(reply));
  // ask gets Yes/No buttons and confirm gets OK/Cancel.
  if (name == "confirm" || name == "ask")
    return env.desktop->confirm_dialog(options, name == "ask", std::move(reply));
  reply(fail(unavailable_text(command)));
}

void opener_plugin(RouterEnv& env, std::string_view name, const std::string& command,
                   const nlohmann::json& args, const CallAdmission& admission, CallReply& reply) {
  // Checks in order: only open_url, a url string, no named program, the admission's opener scope,
  // then a desktop.
  if (name != "open_url") return reply(fail(unavailable_text(command)));
  Result<std::string> url = string_arg(args, "url", command);
  if (!url) return reply(url.take_error());
  if (args.contains("with") && !args["with"].is_null())
    return reply(fail("Not allowed to open url " + *url + " with a named program"));
  if (!admission.opener_allows || !admission.opener_allows(*url)) return reply(fail("Not allowed to open url " + *url));
  if (!env.desktop) return reply(fail(unavailable_text(command)));
  Status opened = env.desktop->open_url(*url);
  if (!opened) return reply(fail("Failed to open url: " + opened.error()));
  reply(std::string("null"));
}

}  // namespace

void route_call(RouterEnv& env, PageCall call, CallReply reply) {
  const Shell& shell = env.app.shell();
  Result<CallAdmission> decision = shell.admit ? shell.admit(call.command, call.origin)
                                               : Result<CallAdmission>(fail("Command " + call.command + " not allowed by ACL"));
  if (!decision) return reply(decision.take_error());
  // Staged parts are only for exempt commands, the same rule the window applies when a ticket is
  // opened.
  if (call.staged && !decision->exempt) return reply(fail("Command " + call.command + " takes no parts sent ahead"));
  if (decision->exempt) {
    std::string name = call.command;
    // With no invoke, or when it returns false, the command is not found.
    if (!env.builder.invoke || !env.builder.invoke(env.app, call, reply))
      reply(fail("Command " + name + " not found"));
    return;
  }
  std::string_view plugin = plugin_of(call.command);
  std::string_view name = std::string_view(call.command).substr(8 + plugin.size());
  // Empty args text counts as {}; unparseable or non-object args are refused.
  nlohmann::json args = nlohmann::json::parse(call.args_json.empty() ? "{}" : call.args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object()) return reply(fail("invalid args: expected a JSON object"));

  // dialog, fs and opener answer not found unless the builder registered that plugin; event and
  // app are always present.
  bool own_plugin = plugin == "dialog" || plugin == "fs" || plugin == "opener";
  if (own_plugin && !registered(env.builder, plugin))
    return reply(fail("Command " + call.command + " not found"));
  if (plugin == "event") return event_plugin(env, name, call.command, args, reply);
  if (plugin == "app") return app_plugin(env, name, call.command, reply);
  if (plugin == "dialog") return dialog_plugin(env, name, call.command, args, reply);
  if (plugin == "opener") return opener_plugin(env, name, call.command, args, *decision, reply);
  if (plugin == "fs") {
    // The fs scope is empty: no path is admitted.
    std::string path = args.contains("path") && args["path"].is_string() ? args["path"].get<std::string>() : "";
    return reply(fail("forbidden path: " + path));
  }
  reply(fail(unavailable_text(call.command)));
}

}  // namespace tarnel
