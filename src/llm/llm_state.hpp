// The one shared state of the entity model: download progress and the last
// download's failure, the loaded model, the time of its last use and three
// flags.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "llm/model_manager.hpp"

namespace tarnel {

struct LlmState {
  std::mutex progress_mutex;
  double download_progress = 0.0;  // guarded by progress_mutex
  // The failure of the last download, kept until the next one starts; the
  // download runs detached, so this is how its caller learns of it.
  std::optional<std::string> download_error;  // guarded by progress_mutex

  std::mutex model_mutex;
  std::optional<GlinerModel> model;  // guarded by model_mutex; loaded when held

  // Unix seconds of the load or of the last use; 0 when there is none.
  std::atomic<std::uint64_t> last_used_secs{0};
  std::atomic<bool> enabled{false};
  std::atomic<bool> downloading{false};
  // Set by a cancel while a download runs; the download ends at its next
  // progress report. Cleared when a download starts.
  std::atomic<bool> cancel_download{false};
  std::atomic<bool> idle_task_started{false};
};

// Takes the model mutex and answers whether a model is held.
bool is_model_loaded(LlmState& state);

// The wall clock, injectable for tests.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
std::chrono::system_clock::time_point system_wall_clock();

// Whole seconds since 1970, or nothing for a clock set before 1970.
std::optional<std::uint64_t> unix_secs(std::chrono::system_clock::time_point t);

// "Now" as stored into last_used_secs: whole seconds, 0 before 1970.
std::uint64_t now_secs_or_zero(const WallClock& clock);

// The model mutex held for the detection of one page, for the scan. Taking
// it stores now into last_used_secs first; releasing it stores now again
// before the mutex goes, so a long page never looks idle to the unloader.
class ModelPageLock {
 public:
  explicit ModelPageLock(LlmState& state, WallClock clock = system_wall_clock);
  ~ModelPageLock();
  ModelPageLock(const ModelPageLock&) = delete;
  ModelPageLock& operator=(const ModelPageLock&) = delete;

  // The held model, or nullptr when none is loaded.
  const GlinerModel* model() const;

 private:
  LlmState& state_;
  WallClock clock_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace tarnel
