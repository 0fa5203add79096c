// A core without a window for command tests: a fresh data folder, the
// application state, a runtime, an event recorder and a recording opener.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app_state.hpp"
#include "lib/invoke.hpp"
#include "lib/setup.hpp"
#include "platform/runtime/runtime.hpp"

namespace tarnel::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;
};

// emit can be called from runtime worker threads while the test reads, so every access takes the
// lock. events() returns a copy, so callers can iterate without holding the lock.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::string(payload)});
  }
  std::vector<RecordedEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

class RecordingOpener final : public Opener {
 public:
  // Records the path and reports success without opening anything.
  Status open(const std::string& path) override {
    std::lock_guard lock(mutex_);
    opened.push_back(path);
    return {};
  }
  // Public so tests can read opened. A reader should take mutex_ while commands may still be
  // running.
  std::mutex mutex_;
  std::vector<std::string> opened;
};

// The tag, process id and steady-clock count make the folder name distinct across parallel test
// processes and repeated calls. create_directories throws if the folder cannot be made.
inline std::filesystem::path fresh_temp_dir(const std::string& tag) {
  auto base = std::filesystem::temp_directory_path() /
              ("tarnel-" + tag + "-" + std::to_string(::getpid()) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(base);
  return base;
}

class CommandHarness : public ::testing::Test {
 protected:
  // The data folder must exist before the state is opened from it. The hub cache is redirected
  // before any command runs, and the runtime gets four workers.
  void SetUp() override {
    root = fresh_temp_dir("cmd");
    data_dir = root / "data";
    auto opened = open_app_state(data_dir);
    ASSERT_TRUE(opened.ok()) << opened.error();
    state = std::move(opened).value();
    state->hub.cache_dir = root / "hub-cache";  // never the user's own cache
    runtime = std::make_unique<TaskRuntime>(4);
  }
  void TearDown() override {
    // The runtime is reset before the state so that its workers are gone before the state is
    // destroyed. remove_all with an error_code reports failure without throwing.
    runtime.reset();
    state.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  Bridge bridge() { return Bridge{*state, *runtime, sink, opener}; }

  // One call through the dispatcher, answered synchronously. An unknown
  // name answers as the host would.
  Result<std::string> call(const std::string& command, const std::string& args = "{}", bool bytes = false) {
    // The callback may run on a worker thread, even after a timeout has returned here, so shared
    // ownership keeps the promise alive until it is set.
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    Invocation inv{command, args, bytes, [promise](Result<std::string> r) { promise->set_value(std::move(r)); }};
    // invoke_handler returns false when no handler has that name; the answer then mirrors the
    // host's command-not-found text.
    if (!invoke_handler(bridge(), std::move(inv))) return fail(command_not_found_text(command));
    // A 60-second cap keeps a hung handler from blocking the test forever.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail("timed out");
    return future.get();
  }

  // A successful call's value as parsed JSON (fails the test otherwise).
  nlohmann::json ok(const std::string& command, const std::string& args = "{}") {
    auto r = call(command, args);
    EXPECT_TRUE(r.ok()) << command << " " << args << ": " << (r.ok() ? "" : r.error());
    // A failed call returns a null JSON value, and the failure is already recorded by the EXPECT
    // above.
    if (!r.ok()) return nullptr;
    return nlohmann::json::parse(*r);
  }

  std::string error_of(const std::string& command, const std::string& args = "{}") {
    auto r = call(command, args);
    EXPECT_FALSE(r.ok()) << command << " " << args << " unexpectedly answered " << (r.ok() ? *r : "");
    // An unexpected success gives an empty string, so a following comparison fails as well.
    return r.ok() ? std::string() : r.error();
  }

  std::filesystem::path root;
  std::filesystem::path data_dir;
  std::unique_ptr<AppState> state;
  std::unique_ptr<TaskRuntime> runtime;
  RecordingSink sink;
  RecordingOpener opener;
};

// Produces a quoted, escaped JSON string for building argument text; for example, a"b becomes
// "a\"b".
inline std::string jstr(const std::string& s) { return nlohmann::json(s).dump(); }

}  // namespace tarnel::testing
