/*
 * Runs one WebKitGTK window whose page is served from the application's own URI scheme and talks
 * to the native side through a script message handler. run() builds the window and registers
 * on_scheme for assets and staged-part POSTs, on_message for calls and on_policy for navigation,
 * then enters gtk_main. Calls go to route_call with a CallReply; its answer, like every event from
 * emit, is posted to the MainQueue, so both reach the page in post order on the main loop. Parts
 * sent ahead are kept in staged_ under a ticket the page opens by message, fills by POST and names
 * in a call's "staged" key. File drags are taken from WebKit and become page events through the
 * drag flags, and GtkDesktop serves dialogs and URL opening with native GTK calls.
 */
#include "platform/webview/gtk_app.hpp"

#include <charconv>
#include <filesystem>
#include <memory>
#include <mutex>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/base/json_write.hpp"
#include "platform/webview/main_queue.hpp"
#include "platform/webview/router.hpp"

namespace tarnel {
namespace {

// Where the page posts the parts it sends ahead of a call:
// POST tarnel://app/.stage/TICKET/N with the part's bytes as the body.
constexpr std::string_view STAGE_PATH = "/.stage/";

// True only when the URI starts with the app origin followed by a slash; null gives false, so a
// view with no URI yet is never the app's own page.
bool is_app_url(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string prefix = std::string(APP_ORIGIN) + "/";
  return u.substr(0, prefix.size()) == prefix;
}

class GtkApp;

// Native side of the dialog and opener commands, reached through the RouterEnv's desktop pointer;
// each dialog answers its reply once, from the dialog's response signal.
class GtkDesktop final : public Desktop {
 public:
  explicit GtkDesktop(GtkApp& app) : app_(app) {}
  void open_dialog(const nlohmann::json& options, CallReply reply) override;
  void message_dialog(const nlohmann::json& options, CallReply reply) override;
  void confirm_dialog(const nlohmann::json& options, bool yes_no, CallReply reply) override;
  Status open_url(const std::string& url) override { return gio_open_uri(url); }

 private:
  // The owning app, asked for the parent window of each dialog.
  GtkApp& app_;
};

class GtkApp final : public AppHandle {
 public:
  // env_ holds references to this app, builder_, events_ and desktop_, all declared before it, so
  // they exist when env_ is built.
  GtkApp(Builder builder, Shell shell)
      : AppHandle(&shell_), shell_(std::move(shell)), builder_(std::move(builder)),
        desktop_(*this), env_{*this, builder_, events_, &desktop_} {}

  // Builds a call to the page's bridge dispatch, guarded so nothing runs if the bridge is not
  // installed. The payload is pasted into the script as is, so a payload that is not one whole
  // JSON value is dropped, and the name is written as a JSON string. For name x and payload
  // {"a":1} the script ends with dispatch("x",{"a":1}).
  void emit(std::string_view name, std::string_view payload_json) override {
    if (!nlohmann::json::accept(payload_json)) return;  // only whole JSON values reach the page
    std::string script = "window.__tarnelBridge&&window.__tarnelBridge.dispatch(";
    json_append_string(script, name);
    script += ",";
    script += payload_json;
    script += ")";
    // The job runs later on the main loop, so it checks view_ there, since the window may be gone
    // by then. It evaluates only when the page listens for this event, so an event with no
    // listener costs no script run.
    queue_.post([this, event = std::string(name), script = std::move(script)] {
      if (view_ && events_.has_listener(event))
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    });
  }

  // Stores the code for run() to return. Destroying the window reaches on_destroy, which quits the
  // loop after a delay; with no window the loop is quit directly.
  void exit(int code) override {
    exit_code_ = code;
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    else gtk_main_quit();
  }

  GtkWindow* window() const { return window_; }
  MainQueue& queue() { return queue_; }

  // Fails before any window exists when GTK cannot open the display or the shell has no window.
  // The setup hook runs after the window is built but before the first load and before the window
  // is shown, and the return waits until gtk_main returns.
  Result<int> run() {
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    if (!shell_.window) return fail("the context configures no window");
    const ShellWindow& cfg = *shell_.window;
    label_ = cfg.label;
    create_window(cfg);
    if (builder_.setup_hook) builder_.setup_hook(*this);
    std::string url = std::string(APP_ORIGIN) + "/" + cfg.url;
    webkit_web_view_load_uri(view_, url.c_str());
    if (cfg.visible) gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_main();
    return exit_code_;
  }

 private:
  // Builds the web context, then the view, then the top-level window, because the view needs the
  // context and content manager and the window contains the view.
  void create_window(const ShellWindow& cfg) {
    const char* data_root = g_get_user_data_dir();
    const char* cache_root = g_get_user_cache_dir();
    // Website data and cache live in per-identifier directories below the user's data and cache
    // roots, so two applications with different identifiers keep separate storage.
    std::string data_dir = (std::filesystem::path(data_root) / shell_.identifier / "webview").string();
    std::string cache_dir = (std::filesystem::path(cache_root) / shell_.identifier / "webview").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager, so this one is released.
    g_object_unref(data);
    std::string scheme(APP_SCHEME);
    // Every request on the app scheme goes to on_scheme with this app as user data. There is no
    // destroy notify, since the app lives until the process ends.
    webkit_web_context_register_uri_scheme(web, scheme.c_str(), &GtkApp::on_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // The page posts to the handler named "tarnel" and gets a reply; the signal detail below must
    // match this name or on_message is never called.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "tarnel", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::tarnel", G_CALLBACK(&GtkApp::on_message), this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                         "user-content-manager", ucm, nullptr));
    // The view holds its own references to the content manager and the context, so the local ones
    // are dropped.
    g_object_unref(ucm);
    g_object_unref(web);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // Developer tools are off, and scripts cannot open windows without a user action; console
    // messages go to stdout.
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // Pages are composited on the CPU. Composited through GL, the tiles and the
    // canvases of a long document live in GL buffers: with a software driver
    // that is the web process's own memory (twice as much after a scroll),
    // and the driver crashed the web process in the middle of one.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Navigation is decided by on_policy, every load start clears staged parts, and new windows
    // are refused by on_create.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkApp::on_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkApp::on_load_changed), this);
    g_signal_connect(view_, "create", G_CALLBACK(&GtkApp::on_create), this);
    // Drag handlers are connected only when drag and drop is enabled; otherwise WebKit handles
    // every drag itself.
    if (cfg.drag_drop_enabled) {
      g_signal_connect(view_, "drag-motion", G_CALLBACK(&GtkApp::on_drag_motion), this);
      g_signal_connect(view_, "drag-leave", G_CALLBACK(&GtkApp::on_drag_leave), this);
      g_signal_connect(view_, "drag-drop", G_CALLBACK(&GtkApp::on_drag_drop), this);
      g_signal_connect(view_, "drag-data-received", G_CALLBACK(&GtkApp::on_drag_data), this);
    }

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, cfg.title.c_str());
    gtk_window_set_default_size(window_, cfg.width, cfg.height);
    // Zeroed so only the minimum size fields matter; GDK_HINT_MIN_SIZE makes GDK read just those
    // two.
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window_, cfg.resizable);
    gtk_window_set_decorated(window_, cfg.decorations);
    gtk_window_set_deletable(window_, cfg.closable);
    const ShellIcon& icon = shell_.icon;
    // The icon is set only when its buffer holds exactly width × height RGBA pixels: a 32×32 icon
    // needs 4096 bytes, otherwise the window keeps the default icon.
    if (icon.rgba.size() == static_cast<std::size_t>(icon.width * icon.height * 4)) {
      // A view of the read-only icon data, not a copy.
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                   icon.height, icon.width * 4, nullptr, nullptr);
      gtk_window_set_icon(window_, pixbuf);
      // The window keeps its own reference to the pixbuf, so the local one is released.
      g_object_unref(pixbuf);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // destroy ends the web process and then quits the loop; see on_destroy.
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkApp::on_destroy), this);
  }

  // The page this view shows is the application's own top-level page.
  bool own_page() const { return is_app_url(webkit_web_view_get_uri(view_)); }

  // Both label fields carry the window label, and the last field is the view's current URI, or an
  // empty string when the view has none yet.
  CallOrigin origin() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return CallOrigin{label_, label_, own_page(), uri ? uri : ""};
  }

  // --- parts sent ahead ----------------------------------------------------
  // A page that loads anew holds no ticket: what the last one sent goes.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<GtkApp*>(self)->staged_.clear();
  }

  // Every answer of the app's origin: its body, with the page's policy and no caching.
  static void respond(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string data,
                          const std::string& csp) {
    // The body string moves to the heap and is owned by the GBytes: the free function deletes it
    // when the last reference to the bytes goes, which may be after this function returns, since
    // WebKit reads the stream later.
    auto* body = new std::string(std::move(data));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    // Only 200 and 403 get their own phrase; every other status is labelled Not Found.
    webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : status == 403 ? "Forbidden" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // The headers are set on the response itself, so the page's policy, nosniff and no-store come
    // with every answer of the scheme, asset and staging replies alike.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Only the local references are released here; the body string is freed with the last
    // reference to the bytes.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // The answer of a part: {"ok":true,"value":null} or {"ok":false,"error":"text"}.
  static std::string part_answer(const Status& kept) {
    // Both forms match a message answer, so the page reads a staging reply the same way as a call
    // reply.
    if (kept) return R"({"ok":true,"value":null})";
    std::string text = R"({"ok":false,"error":)";
    json_append_string(text, kept.error());
    return text + "}";
  }

  // A part's body, read whole; none when it is larger than `cap`. The page
  // must send an ArrayBuffer or a typed array: this WebKit crashes reading
  // the body of a request made with a Blob.
  static std::optional<std::string> read_part(WebKitURISchemeRequest* request, std::size_t cap) {
    // A request with no body gives an empty part, not none.
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    std::string out;
    if (!body) return out;
    bool whole = true;
    char buffer[1 << 16];
    for (;;) {
      // Blocking reads of up to 64 KiB each: a read error (n < 0) marks the part incomplete, and n
      // == 0 is the end of the body.
      gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
      if (n < 0) whole = false;
      if (n <= 0) break;
      // Checked before appending, so out never exceeds cap: with cap 100 and 90 bytes already
      // read, a read of 20 gives none rather than a truncated part.
      if (out.size() + static_cast<std::size_t>(n) > cap) {
        whole = false;
        break;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
    // The stream is released on every path, after the loop.
    g_object_unref(body);
    if (!whole) return std::nullopt;
    return out;
  }

  // POST tarnel://app/.stage/TICKET/N from this view's own page keeps the
  // body as part N of a live ticket that this page opened.
  void stage_part(WebKitURISchemeRequest* request, std::string_view path) {
    const std::string& csp = shell_.content_security_policy;
    // A POST from another view, or while this view's current page is not the app's own, is refused
    // with 403 and its body is never read.
    if (webkit_uri_scheme_request_get_web_view(request) != view_ || !own_page())
      return respond(request, 403, "text/plain", "forbidden", csp);
    // For path /.stage/abc/3, rest is abc/3, ticket abc and part 3; /.stage/abc has no slash, so
    // part is empty and the request gets 404.
    std::string_view rest = path.substr(STAGE_PATH.size());
    std::size_t slash = rest.find('/');
    std::string_view ticket = rest.substr(0, slash);
    std::string_view part = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    std::size_t index = 0;
    // from_chars must consume the whole part: "3x", "-1" or an empty part give 404, and an index
    // too large for size_t sets ec.
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), index);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size())
      return respond(request, 404, "text/plain", "not found", csp);
    // The cap comes from default StagedLimits. An oversized or unreadable body, or a refusal from
    // put, is answered with status 200 and a failure in the JSON, so the page sees it as an error
    // answer, not an HTTP error.
    std::optional<std::string> bytes = read_part(request, StagedLimits{}.max_bytes);
    Status kept = bytes ? staged_.put(ticket, index, std::move(*bytes)) : Status(fail("A part sent ahead could not be read whole"));
    respond(request, 200, "application/json", part_answer(kept), csp);
  }

  // --- assets --------------------------------------------------------------
  static void on_scheme(WebKitURISchemeRequest* request, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) == "POST") {
      std::string_view path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
      // A POST is staged only when its URI is under the app origin and its path starts with the
      // staging prefix; every other POST gets 404.
      if (uri.rfind(std::string(APP_ORIGIN) + "/", 0) == 0 && path.substr(0, STAGE_PATH.size()) == STAGE_PATH)
        return app->stage_part(request, path);
      return respond(request, 404, "text/plain", "not found", app->shell_.content_security_policy);
    }
    std::string prefix = std::string(APP_ORIGIN);
    ShellAsset served;
    // The origin must be followed by the end, a slash or a query, so a URI whose text merely
    // starts with the origin's text and goes on with other characters is not served.
    if (uri.compare(0, prefix.size(), prefix) == 0 &&
        (uri.size() == prefix.size() || uri[prefix.size()] == '/' || uri[prefix.size()] == '?')) {
      // serve_asset gets everything after the origin, path and query together, possibly empty.
      served = app->shell_.serve_asset(uri.substr(prefix.size()));
    } else {
      served.status = 404;
      served.content_type = "text/plain";
      served.body = "asset not found: " + uri;
    }
    respond(request, served.status, served.content_type, std::move(served.body), app->shell_.content_security_policy);
  }

  // --- bridge --------------------------------------------------------------
  // The page sends JSON text {"cmd": name, "args": {...}} and receives JSON
  // text {"ok": true, "value": v} or {"ok": false, "error": "text"}. A call
  // that takes parts sent ahead adds "staged": TICKET. Two more forms, with
  // the same answers, serve those parts: {"stage": "open", "cmd": name} opens
  // a ticket for a call of `name` that the permission check admits (the value
  // is the ticket), and {"stage": "drop", "ticket": TICKET} ends one.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) {
    // Whatever path the message takes, exactly one answer reaches the page through the reply, and
    // always from the main loop.
    auto* app = static_cast<GtkApp*>(self);
    JSCContext* js = jsc_value_get_context(value);
    // The reply and JS context are referenced here and released in the posted job, so they outlive
    // this handler when a call answers later, possibly from another thread.
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    // Shared by every copy of the CallReply: only the first answer is returned, and later jobs see
    // the flag and do nothing, so the references are never released twice.
    auto answered = std::make_shared<bool>(false);
    CallReply answer = [app, reply, js, answered](Result<std::string> result) {
      std::string text = "{\"ok\":";
      if (result.ok()) {
        text += "true,\"value\":";
        // A value that is not whole JSON text becomes null, so the reply is always valid JSON;
        // value 42 gives {"ok":true,"value":42}.
        text += nlohmann::json::accept(result.value()) ? result.value() : std::string("null");
      } else {
        text += "false,\"error\":";
        json_append_string(text, result.error());
      }
      text += "}";
      // Posted rather than answered directly, so answers keep their order with events from emit on
      // the same queue.
      app->queue_.post([reply, js, answered, text = std::move(text)] {
        if (*answered) return;
        *answered = true;
        JSCValue* v = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    };
    // Checked before parsing: a call from any other page gets a failure answer and nothing else
    // runs.
    if (!app->own_page()) {
      answer(fail("calls are accepted only from the application's own page"));
      return TRUE;
    }
    char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    // A message that is not a string parses as empty text; with exceptions off the result is
    // discarded, which is not an object, so it ends as a malformed call.
    nlohmann::json msg = nlohmann::json::parse(raw ? raw : "", nullptr, false);
    g_free(raw);
    // Any object with a stage key goes to staging, even one that also has cmd.
    if (msg.is_object() && msg.contains("stage")) {
      app->stage_message(msg, answer);
      return TRUE;
    }
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
      answer(fail("malformed call"));
      return TRUE;
    }
    PageCall call;
    call.command = msg["cmd"].get<std::string>();
    // Missing or non-object args become {}.
    call.args_json = msg.contains("args") && msg["args"].is_object() ? json_dump(msg["args"]) : "{}";
    call.origin = app->origin();
    if (msg.contains("staged")) {
      if (!msg["staged"].is_string()) {
        answer(fail("malformed call"));
        return TRUE;
      }
      // The ticket's parts are taken here, before routing; when take fails, its error is the
      // answer.
      auto parts = app->staged_.take(msg["staged"].get<std::string>());
      if (!parts) {
        answer(parts.take_error());
        return TRUE;
      }
      call.staged = std::move(parts).value();
    }
    // route_call runs the admission again and refuses staged parts for a command that is not
    // exempt.
    route_call(app->env_, std::move(call), std::move(answer));
    return TRUE;
  }

  // {"stage": "open", "cmd": name} or {"stage": "drop", "ticket": TICKET}.
  void stage_message(const nlohmann::json& msg, CallReply& answer) {
    // Opening a ticket runs the same admission as a call, and only commands admitted as exempt may
    // open one, which matches route_call's rule when the parts are used.
    const nlohmann::json& what = msg["stage"];
    if (what == "open" && msg.contains("cmd") && msg["cmd"].is_string()) {
      const std::string command = msg["cmd"].get<std::string>();
      Result<CallAdmission> admitted = shell_.admit ? shell_.admit(command, origin())
                                                    : Result<CallAdmission>(fail("Command " + command + " not allowed by ACL"));
      if (!admitted) return answer(admitted.take_error());
      if (!admitted->exempt) return answer(fail("Command " + command + " takes no parts sent ahead"));
      std::string text;
      // The ticket is answered as a JSON string value.
      json_append_string(text, staged_.open());
      return answer(std::move(text));
    }
    if (what == "drop" && msg.contains("ticket") && msg["ticket"].is_string()) {
      // Dropping always answers null.
      staged_.drop(msg["ticket"].get<std::string>());
      return answer(std::string("null"));
    }
    answer(fail("malformed call"));
  }

  // --- navigation ----------------------------------------------------------
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer self) {
    // Every policy request is decided here and TRUE is always returned, so WebKit's default policy
    // never runs.
    auto* app = static_cast<GtkApp*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // Nothing is downloaded or shown that the view cannot display itself.
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
        webkit_policy_decision_ignore(decision);
      else
        webkit_policy_decision_use(decision);
      return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only navigation actions to app URLs load; new-window actions, even to app URLs, are ignored.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_url(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // A link the user followed to a web, mail or telephone address goes to
    // the system's handler, by the opener's scope.
    bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                   webkit_navigation_action_is_user_gesture(action);
    // Opening needs a user click on a link and the shell's link_allowed accepting the URI; with no
    // link_allowed nothing opens.
    if (clicked && uri && app->shell_.link_allowed && app->shell_.link_allowed(uri))
      (void)gio_open_uri(uri);
    return TRUE;
  }

  // Returning no widget refuses every new window the page asks for.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // --- drag and drop -------------------------------------------------------
  // WebKit must not see file drops: the paths go to the page as events.
  void drag_event(std::string_view name, int x, int y) {
    // A leave carries an empty paths list; enter, over and drop carry the paths read at the start
    // of the drag. The payload is {"paths":[...],"position":{"x":..,"y":..}}, and emit sends it
    // only when the page listens for that event.
    nlohmann::json paths = nlohmann::json::array();
    if (name != DRAG_LEAVE_EVENT)
      for (const std::string& p : drag_paths_) paths.push_back(p);
    nlohmann::json payload = {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}};
    emit(name, json_dump(payload));
  }

  // Returns the first target of the drag that is in a URI-list target list, or GDK_NONE when the
  // drag carries no URIs.
  static GdkAtom uri_list_target(GtkWidget* widget, GdkDragContext* ctx) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(list, 0);
    GdkAtom target = gtk_drag_dest_find_target(widget, ctx, list);
    gtk_target_list_unref(list);
    return target;
  }

  // Only drags that carry file URIs are taken; any other drag (text inside
  // the page, for instance) stays WebKit's own.
  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    // The first motion only checks for file URIs and requests the data; the enter event is sent
    // when that data arrives in on_drag_data, motions before then send nothing, and later motions
    // send DRAG_OVER.
    if (!app->drag_active_) {
      GdkAtom target = uri_list_target(widget, ctx);
      // FALSE leaves a drag without file URIs to WebKit.
      if (target == GDK_NONE) return FALSE;
      app->drag_active_ = true;
      app->drag_entered_ = false;
      app->drag_paths_.clear();
      // Kept for the enter event sent when the data arrives.
      app->drag_x_ = x, app->drag_y_ = y;
      gtk_drag_get_data(widget, ctx, target, time);
    } else if (app->drag_entered_) {
      app->drag_event(DRAG_OVER_EVENT, x, y);
    }
    // Stopping the emission keeps WebKit's own handler from seeing a drag this app has taken.
    g_signal_stop_emission_by_name(widget, "drag-motion");
    // A motion after a leave means the pointer came back, so the pending leave is cancelled.
    app->drag_leave_pending_ = false;
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    // Leaves of drags this app did not take go to WebKit.
    if (!app->drag_active_) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK sends a leave right before a drop: decide on the next turn.
    app->drag_leave_pending_ = true;
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* a = static_cast<GtkApp*>(p);
          // Nothing happens when a motion or drop cleared the pending flag in between, or while a
          // drop waits for its data.
          if (a->drag_leave_pending_ && !a->drag_dropping_) {
            a->drag_leave_pending_ = false;
            if (a->drag_entered_) a->drag_event(DRAG_LEAVE_EVENT, 0, 0);
            // Reset so the next motion starts a new drag and fetches its paths again.
            a->drag_active_ = a->drag_entered_ = false;
          }
          return G_SOURCE_REMOVE;
        },
        app);
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    // Drops of drags not taken go to WebKit.
    if (!app->drag_active_) return FALSE;
    g_signal_stop_emission_by_name(widget, "drag-drop");
    app->drag_leave_pending_ = false;
    app->drag_x_ = x, app->drag_y_ = y;
    // With the paths already here, the drop event is sent at once and the drag finishes as a
    // success, without deleting the source.
    if (app->drag_entered_) {
      app->drag_event(DRAG_DROP_EVENT, x, y);
      app->drag_active_ = app->drag_entered_ = false;
      gtk_drag_finish(ctx, TRUE, FALSE, time);
      return TRUE;
    }
    // Dropped before the paths arrived: the data is requested again and the drop finishes in
    // on_drag_data, with drag_dropping_ set.
    GdkAtom target = uri_list_target(widget, ctx);
    if (target == GDK_NONE) {
      // No file URIs now: the drop is reported as failed.
      gtk_drag_finish(ctx, FALSE, FALSE, time);
      return TRUE;
    }
    app->drag_dropping_ = true;
    gtk_drag_get_data(widget, ctx, target, time);
    return TRUE;
  }

  static void on_drag_data(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data,
                           guint, guint time, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    if (!app->drag_active_) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    // The paths replace any earlier list; URIs that are not local file names are skipped, so a
    // drop of only remote URIs gives an empty list.
    app->drag_paths_.clear();
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
      for (gchar** u = uris; *u; ++u)
        if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
          app->drag_paths_.emplace_back(path);
          g_free(path);
        }
      g_strfreev(uris);
    }
    // Data requested by a drop: the drop event is sent with this handler's coordinates, and the
    // drag ends as a success.
    if (app->drag_dropping_) {
      app->drag_dropping_ = false;
      app->drag_event(DRAG_DROP_EVENT, x, y);
      app->drag_active_ = app->drag_entered_ = false;
      gtk_drag_finish(ctx, TRUE, FALSE, time);
      return;
    }
    // Data requested by the first motion: the drag now counts as entered, and the page gets an
    // enter at that motion's position.
    if (app->drag_active_ && !app->drag_entered_) {
      app->drag_entered_ = true;
      app->drag_event(DRAG_ENTER_EVENT, app->drag_x_, app->drag_y_);
    }
  }

  // The web process is ended first so that the network process commits the
  // page's local storage; the loop then runs a little longer for it.
  static void on_destroy(GtkWidget*, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    if (app->view_) webkit_web_view_terminate_web_process(app->view_);
    // Cleared so jobs posted by emit, and later calls to exit, see no view or window.
    app->view_ = nullptr;
    app->window_ = nullptr;
    // 50 ms for the network process, then the loop quits and run() returns.
    g_timeout_add(50, [](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }

  Shell shell_;
  Builder builder_;
  GtkDesktop desktop_;
  EventHub events_;
  // Routing context handed to route_call for every call.
  RouterEnv env_;
  // Carries every answer and event to the main loop in post order.
  MainQueue queue_;
  // Tickets and their parts, cleared whenever a load starts.
  StagedParts staged_;
  // Window label, used for both label fields of every call origin.
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int exit_code_ = 0;
  // active once a file drag is taken, entered once its paths arrived and the page got an enter,
  // dropping while a drop waits for data, leave_pending between a leave and the idle check.
  bool drag_active_ = false, drag_entered_ = false, drag_dropping_ = false, drag_leave_pending_ = false;
  // Position of the first motion, used for the enter event.
  int drag_x_ = 0, drag_y_ = 0;
  // Local paths of the current drag's file URIs.
  std::vector<std::string> drag_paths_;
};

// Only a string value counts; a missing key or another type gives the fallback, so {"title":5}
// gives the fallback.
std::string text_option(const nlohmann::json& options, const char* key, const char* fallback = "") {
  return options.contains(key) && options[key].is_string() ? options[key].get<std::string>() : fallback;
}

// True only for a boolean true; "true" as a string, or 1, gives false.
bool bool_option(const nlohmann::json& options, const char* key) {
  return options.contains(key) && options[key].is_boolean() && options[key].get<bool>();
}

// Answers the reply once from the chooser's response: one path string, an array of paths when
// multiple, or null when cancelled or nothing was chosen.
void GtkDesktop::open_dialog(const nlohmann::json& options, CallReply reply) {
  bool directory = bool_option(options, "directory");
  bool multiple = bool_option(options, "multiple");
  std::string title = text_option(options, "title", directory ? "Open Folder" : "Open File");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), app_.window(),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  if (options.contains("filters") && options["filters"].is_array()) {
    for (const nlohmann::json& f : options["filters"]) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, text_option(f, "name").c_str());
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const nlohmann::json& ext : f["extensions"])
          if (ext.is_string()) {
            // Case-insensitive: "pdf" also admits "X.PDF".
            std::string pattern = "*.";
            // Each letter becomes a bracket pair of its two cases and other characters stay, so
            // "pdf" becomes *.[pP][dD][fF].
            for (char c : ext.get<std::string>()) {
              if (std::isalpha(static_cast<unsigned char>(c)))
                pattern += std::string("[") + static_cast<char>(std::tolower(c)) +
                           static_cast<char>(std::toupper(c)) + "]";
              else
                pattern += c;
            }
            gtk_file_filter_add_pattern(filter, pattern.c_str());
          }
      // The chooser takes ownership of the filter.
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
  }
  // The reply moves to the heap so it outlives this call; the response handler calls it and then
  // deletes it.
  auto* held = new CallReply(std::move(reply));
  // multiple is stored on the chooser, since the handler's only user data is the reply.
  g_object_set_data_full(G_OBJECT(chooser), "tarnel-multiple", GINT_TO_POINTER(multiple), nullptr);
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* r = static_cast<CallReply*>(data);
    bool many = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(dialog), "tarnel-multiple"));
    nlohmann::json result;  // null: cancelled
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      nlohmann::json list = nlohmann::json::array();
      for (GSList* f = files; f; f = f->next) {
        list.push_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
      // A single-selection answer is the first path, or null when the list is empty.
      if (many) result = list;
      else if (!list.empty()) result = list[0];
    }
    (*r)(json_dump(result));
    delete r;
    // The chooser's own reference is released once it has answered.
    g_object_unref(dialog);
  }), held);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// kind maps to error, warning or info, but any dialog with buttons other than OK shows the
// question type whatever the kind. The message goes through "%s", so its text is never read as a
// format.
GtkWidget* message_box(GtkWindow* parent, const nlohmann::json& options, GtkButtonsType buttons) {
  std::string kind = text_option(options, "kind", "info");
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING
                                                                               : GTK_MESSAGE_INFO;
  if (buttons != GTK_BUTTONS_OK) type = GTK_MESSAGE_QUESTION;
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             buttons, "%s", text_option(options, "message").c_str());
  std::string title = text_option(options, "title");
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  return dialog;
}

// Answers null on any response, closing the dialog included.
void GtkDesktop::message_dialog(const nlohmann::json& options, CallReply reply) {
  GtkWidget* dialog = message_box(app_.window(), options, GTK_BUTTONS_OK);
  auto* held = new CallReply(std::move(reply));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
    auto* r = static_cast<CallReply*>(data);
    (*r)(std::string("null"));
    delete r;
    gtk_widget_destroy(GTK_WIDGET(d));
  }), held);
  gtk_widget_show(dialog);
}

// True only for OK or Yes; Cancel, No or closing the dialog give false.
void GtkDesktop::confirm_dialog(const nlohmann::json& options, bool yes_no, CallReply reply) {
  GtkWidget* dialog = message_box(app_.window(), options, yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK_CANCEL);
  auto* held = new CallReply(std::move(reply));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
    auto* r = static_cast<CallReply*>(data);
    bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
    (*r)(std::string(yes ? "true" : "false"));
    delete r;
    gtk_widget_destroy(GTK_WIDGET(d));
  }), held);
  gtk_widget_show(dialog);
}

}  // namespace

// On failure answers GLib's message, or "no handler" when no error was set, and frees the error.
Status gio_open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "no handler";
    if (error) g_error_free(error);
    return fail(message);
  }
  return {};
}

Result<int> run_gtk_app(Builder builder, Shell shell) {
  // Lives until the process ends: the application has no teardown.
  auto* app = new GtkApp(std::move(builder), std::move(shell));
  return app->run();
}

}  // namespace tarnel
