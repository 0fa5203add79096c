#include "lib/run.hpp"

#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "config/embedded_assets.hpp"
#include "config/shell_setup.hpp"
#include "commands/app_state.hpp"
#include "lib/invoke.hpp"
#include "lib/setup.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/webview/gtk_app.hpp"

namespace tarnel {
namespace {

struct StartupJob {
  const std::function<Result<Context>()>* body;
  std::optional<Result<Context>> result;
};

void* startup_thread(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  job->result.emplace((*job->body)());
  return nullptr;
}

// The core's events go to the page through the window's event path.
class WindowEventSink final : public EventSink {
 public:
  explicit WindowEventSink(AppHandle& app) : app_(app) {}
  void emit(std::string_view name, std::string_view payload_json) override { app_.emit(name, payload_json); }

 private:
  AppHandle& app_;
};

// Files open with the desktop's default program through GIO.
class GioOpener final : public Opener {
 public:
  Status open(const std::string& path) override {
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return fail("invalid path: " + path);
    Status opened = gio_open_uri(uri);
    g_free(uri);
    return opened;
  }
};

// What the command bridge needs, created by the setup hook and kept until
// the process ends.
struct Core {
  std::shared_ptr<AppState> state;
  TaskRuntime runtime;
  WindowEventSink sink;
  GioOpener opener;
  Bridge bridge;

  Core(std::shared_ptr<AppState> s, AppHandle& app)
      : state(std::move(s)), sink(app), bridge{*state, runtime, sink, opener} {}
};

[[noreturn]] void fatal(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::_Exit(FATAL_STARTUP_EXIT_CODE);
}

}  // namespace

Result<Context> build_context_on_startup_thread(const std::function<Result<Context>()>& body,
                                                std::size_t stack_bytes) {
  StartupJob job{&body, std::nullopt};
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, &startup_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::string(THREAD_FAILURE_TEXT) + ": " + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.result) return fail("the start-up thread ended without a context");
  return std::move(*job.result);
}

Context context_or_exit(Result<Context> built) {
  if (!built && built.error().rfind(THREAD_FAILURE_TEXT, 0) == 0) fatal(built.error());
  if (!built) fatal("error: the generated application context failed during its creation: " + built.error());
  return std::move(built.value());
}

void run() {
  // The ONNX engine is linked into the program: it is the provider of the
  // runtime interface from the start, with nothing to install.
  Builder builder;
  builder.plugin("dialog").plugin("fs").plugin("opener");
  auto core = std::make_shared<Core*>(nullptr);
  builder.setup([core](AppHandle& app) {
    std::shared_ptr<AppState> state(setup_app().release());
    app.manage(state);  // the only registration; the answer does not matter
    *core = new Core(std::move(state), app);  // never destroyed
  });
  builder.invoke_handler([core](AppHandle&, PageCall& call, CallReply& reply) {
    if (!*core) return false;
    Invocation invocation{call.command, call.args_json, false, reply, std::move(call.staged)};
    return invoke_handler((*core)->bridge, std::move(invocation));
  });

  Context context = context_or_exit(
      build_context_on_startup_thread([] { return build_app_context(embedded_asset_table()); }));
  Result<int> code = run_gtk_app(std::move(builder), shell_of(std::move(context)));
  if (!code) fatal("error while running the application: " + code.error());
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(*code);
}

}  // namespace tarnel
