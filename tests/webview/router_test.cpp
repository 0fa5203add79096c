/*
 * Drives route_call with a fake app handle and a fake desktop, so that each kind of page call can
 * be checked as one "ok"/"error" string. Kinds covered: the app's own handler, plugin commands,
 * event listeners, and refused, unknown or malformed calls. Harness builds the real shell from the
 * embedded assets and registers the dialog, fs and opener plugins. It also adds an app handler
 * that claims only get_history. Each call builds a fresh RouterEnv and collects the reply through
 * a callback.
 */
#include <gtest/gtest.h>

#include <optional>

#include "config/embedded_assets.hpp"
#include "config/shell_setup.hpp"
#include "platform/webview/router.hpp"

namespace tarnel {
namespace {

// Records every emit as a name/payload pair so tests can see what reached the app; exit is
// ignored.
class FakeApp final : public AppHandle {
 public:
  explicit FakeApp(const Shell* s) : AppHandle(s) {}
  void emit(std::string_view name, std::string_view payload) override {
    emitted.emplace_back(std::string(name), std::string(payload));
  }
  void exit(int) override {}
  std::vector<std::pair<std::string, std::string>> emitted;
};

// Answers each dialog at once with a fixed reply and records the open options and the URLs it was
// asked to open. Tests can then check what the router handed on.
class FakeDesktop final : public Desktop {
 public:
  void open_dialog(const nlohmann::json& options, CallReply reply) override {
    opened = options;
    reply(std::string("\"/home/u/a.pdf\""));
  }
  void message_dialog(const nlohmann::json&, CallReply reply) override { reply(std::string("null")); }
  void confirm_dialog(const nlohmann::json&, bool, CallReply reply) override { reply(std::string("true")); }
  Status open_url(const std::string& url) override {
    urls.push_back(url);
    return {};
  }
  std::optional<nlohmann::json> opened;
  std::vector<std::string> urls;
};

struct Harness {
  Shell shell = shell_of(*build_app_context(embedded_asset_table()));
  FakeApp app{&shell};
  FakeDesktop desktop;
  EventHub hub;
  Builder builder;
  std::vector<std::string> invoked;

  Harness() {
    builder.plugin("dialog").plugin("fs").plugin("opener");
    builder.invoke_handler([this](AppHandle&, PageCall& call, CallReply& reply) {
      if (call.command != "get_history") return false;
      invoked.push_back(call.args_json);
      reply(std::string("[]"));
      return true;
    });
  }

  // When local is true, the origin is an app page; when false, it is a remote https page, which
  // the ACL test uses. If route_call returns without invoking the callback, the result is "<no
  // answer>" rather than an empty value.
  Result<std::string> call(const std::string& command, const std::string& args = "{}", bool local = true) {
    RouterEnv env{app, builder, hub, &desktop};
    std::optional<Result<std::string>> answer;
    PageCall c{command, args, CallOrigin{"main", "main", local, local ? "tarnel://app/index.html" : "https://x.org/"}};
    route_call(env, std::move(c), [&](Result<std::string> r) { answer.emplace(std::move(r)); });
    if (!answer) return fail("<no answer>");
    return std::move(*answer);
  }
};

// Flattens a result to "ok <value>" or "error <message>" so each case compares as one string.
std::string outcome(const Result<std::string>& r) { return r.ok() ? "ok " + r.value() : "error " + r.error(); }

TEST(Router, RoutesEachKindOfCall) {
  Harness h;
  struct Case {
    const char* command;
    const char* args;
    const char* expect;
  };
  const Case cases[] = {
      {"get_history", R"({"offset":0,"limit":5})", "ok []"},
      {"no_such_command", "{}", "error Command no_such_command not found"},
      {"plugin:window|set_title", R"({"value":"x"})", "error Command plugin:window|set_title not allowed by ACL"},
      {"plugin:opener|open_path", R"({"path":"/etc"})", "error Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:app|version", "{}", "ok \"0.2.2\""},
      {"plugin:app|identifier", "{}", "ok \"com.tarnel.app\""},
      {"plugin:fs|read_file", R"({"path":"/etc/passwd"})", "error forbidden path: /etc/passwd"},
      {"plugin:dialog|save", "{}", "error Command plugin:dialog|save is not available in this application"},
      {"plugin:dialog|confirm", R"({"message":"Sure?"})", "ok true"},
      {"plugin:opener|open_url", R"({"url":"file:///etc/passwd"})", "error Not allowed to open url file:///etc/passwd"},
      {"plugin:opener|open_url", R"({"url":"https://example.org/help"})", "ok null"},
      {"plugin:opener|open_url", "{}", "error command plugin:opener|open_url missing required key url"},
      {"plugin:event|listen", R"({"event":"scan-progress","handler":"x"})",
       "error invalid args `handler` for command `plugin:event|listen`: expected u64"},
      {"plugin:event|listen", "[1]", "error invalid args: expected a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(outcome(h.call(c.command, c.args)), c.expect);
  }
  // Only the get_history call reaches the app handler, and its arguments arrive unchanged.
  EXPECT_EQ(h.invoked, std::vector<std::string>{R"({"offset":0,"limit":5})"});
  // Only the https URL reaches the desktop; the file URL is refused before open_url is called.
  EXPECT_EQ(h.desktop.urls, std::vector<std::string>{"https://example.org/help"});
}

TEST(Router, RemotePagesReachNoPluginCommand) {
  Harness h;
  EXPECT_EQ(outcome(h.call("plugin:dialog|open", "{}", false)), "error Command plugin:dialog|open not allowed by ACL");
  // The refusal comes before the desktop is asked, so no dialog options were recorded.
  EXPECT_FALSE(h.desktop.opened.has_value());
}

TEST(Router, DialogOpenReceivesTheFilters) {
  Harness h;
  Result<std::string> r = h.call(
      "plugin:dialog|open", R"({"options":{"multiple":false,"filters":[{"name":"Documents","extensions":["pdf","docx"]}]}})");
  EXPECT_EQ(outcome(r), "ok \"/home/u/a.pdf\"");
  ASSERT_TRUE(h.desktop.opened.has_value());
  // The options object reaches the desktop as sent, with the filter extensions in their original
  // order.
  EXPECT_EQ((*h.desktop.opened)["filters"][0]["extensions"][1], "docx");
}

TEST(Router, ListenersAndEmitsGoThroughTheEventPath) {
  Harness h;
  // listen answers with the handler id it was given (7). The later unlisten with eventId 7 removes
  // that same listener.
  EXPECT_EQ(outcome(h.call("plugin:event|listen", R"({"event":"scan-progress","handler":7})")), "ok 7");
  EXPECT_TRUE(h.hub.has_listener("scan-progress"));
  EXPECT_EQ(outcome(h.call("plugin:event|emit", R"({"event":"bridge-check","payload":{"n":1}})")), "ok null");
  ASSERT_EQ(h.app.emitted.size(), 1u);
  // The payload object reaches the app as compact JSON text.
  EXPECT_EQ(h.app.emitted[0], std::make_pair(std::string("bridge-check"), std::string(R"({"n":1})")));
  EXPECT_EQ(outcome(h.call("plugin:event|unlisten", R"({"event":"scan-progress","eventId":7})")), "ok null");
  EXPECT_FALSE(h.hub.has_listener("scan-progress"));
}

TEST(Router, UnregisteredPluginIsUnknown) {
  Harness h;
  // With dialog no longer registered, its command reports "not found" instead of the ACL refusal
  // that remote pages get.
  h.builder.plugins = {"fs", "opener"};
  EXPECT_EQ(outcome(h.call("plugin:dialog|open")), "error Command plugin:dialog|open not found");
}

}  // namespace
}  // namespace tarnel
