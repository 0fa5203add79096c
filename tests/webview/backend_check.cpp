// Drives the window backend with a page of its own (fixture_page/) under a
// real display: the page checks event order, refusals, content types, the
// content-security policy in page and worker, navigation, and the parts a
// page sends ahead of a call (ticket, permission, once only); it reports
// through the bridge and this program prints each result and "N passed,
// N failed". Run under xvfb-run by scripts/test.d/60-window.sh.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "config/asset_resolver.hpp"
#include "config/context.hpp"
#include "config/shell_setup.hpp"
#include "platform/webview/gtk_app.hpp"

// Last: X11 defines macros (Status, None) that clash with the names above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace tarnel {
AssetTable backend_fixture_assets();
}

using namespace tarnel;

namespace {

struct DialogDriver;

// What the dialogs showed, and the file the chooser is to pick.
struct DialogDriver {
  std::string pick;
  std::string messages;  // message texts seen, "|"-separated
  std::string filters;   // filter names of the chooser
  int chooser_polls = 0;
  guint poll_source = 0;
};
DialogDriver driver;

// Answers the dialogs the page opens, as a user would: OK on message boxes,
// and the prepared file in the file chooser.
gboolean drive_dialogs(gpointer data) {
  auto* d = static_cast<DialogDriver*>(data);
  // Answering one dialog may destroy others in the list: hold them all.
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) g_object_ref(w->data);
  for (GList* w = windows; w; w = w->next) {
    if (!gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    if (GTK_IS_MESSAGE_DIALOG(w->data)) {
      gchar* text = nullptr;
      g_object_get(w->data, "text", &text, nullptr);
      d->messages += std::string(d->messages.empty() ? "" : "|") + (text ? text : "");
      g_free(text);
      gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_OK);
    } else if (GTK_IS_FILE_CHOOSER_DIALOG(w->data)) {
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(w->data);
      if (d->chooser_polls++ == 0) {
        GSList* filters = gtk_file_chooser_list_filters(chooser);
        for (GSList* f = filters; f; f = f->next) d->filters += gtk_file_filter_get_name(GTK_FILE_FILTER(f->data));
        g_slist_free(filters);
        gtk_file_chooser_select_filename(chooser, d->pick.c_str());
      } else if (d->chooser_polls > 5) {  // the folder has loaded by now
        gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_ACCEPT);
      }
    }
  }
  g_list_free_full(windows, g_object_unref);
  return G_SOURCE_CONTINUE;
}

// A second window holding a drag source with the picked file; XTest moves
// the pointer from it onto the main window and releases the button there.
void start_drag(const std::string& path) {
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source), box);
  gtk_window_set_default_size(GTK_WINDOW(source), 80, 80);
  gtk_window_move(GTK_WINDOW(source), 1300, 20);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(box);
  static std::string uri;
  gchar* u = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  uri = u;
  g_free(u);
  using DataGet = void (*)(GtkWidget*, GdkDragContext*, GtkSelectionData*, guint, guint, gpointer);
  DataGet on_get = [](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    gchar* uris[] = {const_cast<gchar*>(uri.c_str()), nullptr};
    gtk_selection_data_set_uris(data, uris);
  };
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), nullptr);
  gtk_widget_show_all(source);

  struct Step {
    int x, y, button;  // button: 0 none, 1 press, -1 release
  };
  static const Step steps[] = {{1340, 60, 0},  {1340, 60, 0},  {1340, 60, 1},  {1330, 70, 0},
                               {1300, 90, 0},  {1100, 200, 0}, {800, 350, 0},  {640, 400, 0},
                               {630, 410, 0},  {620, 400, 0},  {620, 400, 0},  {620, 400, -1}};
  static std::size_t next = 0;
  next = 0;
  g_timeout_add(150, +[](gpointer) -> gboolean {
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const Step& s = steps[next];
    XTestFakeMotionEvent(dpy, -1, s.x, s.y, CurrentTime);
    if (s.button) XTestFakeButtonEvent(dpy, 1, s.button > 0, CurrentTime);
    XFlush(dpy);
    return ++next == std::size(steps) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // Runs of this page before this one that left their mark in local storage.
  int expected_runs = argc > 1 ? std::atoi(argv[1]) : 0;
  Result<Context> ctx = build_app_context(backend_fixture_assets());
  if (!ctx) return 2;
  int failures = -1;
  std::filesystem::path pick_dir = std::filesystem::temp_directory_path() / "tarnel-backend-check";
  std::filesystem::create_directories(pick_dir);
  driver.pick = (pick_dir / "Picked File.PDF").string();
  std::ofstream(driver.pick) << "%PDF-1.4\n";
  driver.poll_source = g_timeout_add(100, drive_dialogs, &driver);
  Builder builder;
  builder.plugin("dialog").plugin("fs").plugin("opener");
  builder.invoke_handler([&failures, expected_runs](AppHandle& app, PageCall& call, CallReply& reply) {
    if (call.command == "burst") {
      int count = nlohmann::json::parse(call.args_json).value("count", 0);
      std::thread([&app, count, reply] {
        for (int i = 0; i < count; ++i) app.emit("progress", "{\"i\":" + std::to_string(i) + "}");
        reply(std::string("\"done\""));
      }).detach();
      return true;
    }
    // The parts sent ahead, as their sizes and first bytes (null for none).
    if (call.command == "sum_parts") {
      nlohmann::json parts = nlohmann::json::array();
      if (call.staged)
        for (const auto& part : *call.staged)
          parts.push_back(part ? nlohmann::json{part->size(), static_cast<unsigned char>((*part)[0])} : nlohmann::json());
      reply(parts.dump());
      return true;
    }
    if (call.command == "start_drag") {
      start_drag(driver.pick);
      reply(std::string("null"));
      return true;
    }
    if (call.command != "report") return false;
    nlohmann::json r = nlohmann::json::parse(call.args_json);
    std::string csp(content_security_policy());
    const std::pair<const char*, nlohmann::json> expected[] = {
        {"answer", "done"},
        {"order", true},
        {"acl", "Command plugin:window|set_title not allowed by ACL"},
        {"unknown", "Command no_such_command not found"},
        {"version", "0.2.2"},
        {"fsRead", "forbidden path: /etc/passwd"},
        {"openerFile", "Not allowed to open url file:///etc/passwd"},
        {"historyType", "text/html"},
        {"cspHeader", "present"},
        {"svgType", "image/svg+xml"},
        {"workerType", "text/javascript"},
        {"remoteFetch", "blocked"},
        {"inlineScript", "blocked"},
        {"windowOpen", "refused"},
        {"worker", "worker ran, remote fetch blocked"},
        {"navigation", "refused"},
        {"storedRuns", expected_runs},
        {"message", nullptr},
        {"confirm", true},
        {"dialogOpen", driver.pick},
        {"dropPaths", nlohmann::json::array({driver.pick})},
        {"dragEvents", "drag-enter drag-drop"},
        {"dropNavigated", false},
        {"stageAcl", "Command plugin:window|set_title not allowed by ACL"},
        {"stagePlugin", "Command plugin:app|version takes no parts sent ahead"},
        {"partsKept", nlohmann::json::array({true, true})},
        {"partUnknown", std::string(STAGED_UNKNOWN_TICKET)},
        {"partsTaken", nlohmann::json::parse("[[3,1],null,[2,7]]")},
        {"partsAgain", std::string(STAGED_UNKNOWN_TICKET)},
        {"partsToPlugin", "Command plugin:app|version takes no parts sent ahead"},
        {"partDropped", false},
    };
    failures = 0;
    int passed = 0;
    for (const auto& [key, want] : expected) {
      bool ok = r.contains(key) && r[key] == want;
      std::printf("  %s backend: %s = %s\n", ok ? "ok  " : "FAIL", key, r.contains(key) ? r[key].dump().c_str() : "(missing)");
      ok ? ++passed : ++failures;
    }
    for (const auto& [what, got, want] :
         {std::tuple<const char*, std::string, std::string>{"message texts", driver.messages, "Hello from the page|Proceed?"},
          {"chooser filters", driver.filters, "Documents"}}) {
      bool ok = got == want;
      std::printf("  %s backend: %s = \"%s\"\n", ok ? "ok  " : "FAIL", what, got.c_str());
      ok ? ++passed : ++failures;
    }
    if (r.contains("error")) {
      std::printf("  FAIL backend: page error %s\n", r["error"].dump().c_str());
      ++failures;
    }
    std::printf("%d passed, %d failed\n", passed, failures);
    std::fflush(stdout);
    reply(std::string("null"));
    g_source_remove(driver.poll_source);
    app.exit(failures == 0 ? 0 : 1);
    return true;
  });
  // A page that never reports fails the run instead of hanging it.
  g_timeout_add_seconds(40, [](gpointer) -> gboolean {
    std::printf("FAIL backend: the page did not report\n");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  Result<int> code = run_gtk_app(std::move(builder), shell_of(std::move(*ctx)));
  if (!code) {
    std::fprintf(stderr, "backend: %s\n", code.error().c_str());
    return 2;
  }
  std::fflush(stdout);
  std::_Exit(failures == 0 ? *code : 1);
}
