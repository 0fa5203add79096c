/*
 * Commands over the shared LlmState: a status snapshot taken under its two mutexes, the enabled
 * flag, a download claimed through an atomic flag and stopped through a cancel flag, and a model
 * load that reports through a callback. Jobs handed to the runtime capture copies of data_dir and
 * hub and the shared_ptr to the state, so they do not go back through AppState after the command
 * returns. The idle unloader schedules its next check only when the current one ends, so two
 * checks never run at once.
 */
#include "commands/llm_commands.hpp"

#include <memory>

#include "llm/model_manager.hpp"
#include "platform/base/log.hpp"

namespace tarnel {

LlmStatus llm_status(AppState& state) {
  LlmState& llm = *state.llm_state;
  LlmStatus status;
  // Read first: a download that has ended stored its progress and failure before it said so.
  status.downloading = llm.downloading.load(std::memory_order_acquire);
  {
    std::lock_guard lock(llm.progress_mutex);
    status.downloadProgress = llm.download_progress;
    status.downloadError = llm.download_error;
  }
  {
    // loaded and device are read under one hold of the lock, so an unload cannot fall between the
    // two reads.
    std::lock_guard lock(llm.model_mutex);
    status.loaded = llm.model.has_value();
    status.device = llm.model ? llm.model->device : "N/A";
  }
  status.available = model_files_present(state.data_dir);
  status.enabled = llm.enabled.load();
  return status;
}

void llm_set_enabled(AppState& state, bool enabled) { state.llm_state->enabled.store(enabled); }

Status llm_download_model(AppState& state, TaskRuntime& runtime) {
  // exchange reads and sets the flag in one step: of two calls at the same moment only one sees
  // false and goes on.
  if (state.llm_state->downloading.exchange(true)) return fail("Download already in progress");
  state.llm_state->cancel_download.store(false);
  {
    // A new attempt: the status answered next shows no old failure.
    std::lock_guard lock(state.llm_state->progress_mutex);
    state.llm_state->download_error.reset();
  }
  auto data_dir = state.data_dir;
  auto llm = state.llm_state;
  auto hub = state.hub;
  bool started = runtime.spawn_blocking([data_dir, llm, hub] {
    if (auto r = download_model(data_dir, *llm, hub); !r) log_error("commands::llm", "Model download failed: " + r.error());
  });
  // When the pool did not take the job, the claim is given back so that a later call can start a
  // download; the command still answers success.
  if (!started) state.llm_state->downloading.store(false);
  return {};
}

void llm_cancel_download(AppState& state) {
  LlmState& llm = *state.llm_state;
  // With no download running there is nothing to end; the next one clears the flag anyway.
  if (llm.downloading.load()) llm.cancel_download.store(true);
}

namespace {

void schedule_idle_check(TaskRuntime& runtime, std::shared_ptr<LlmState> llm) {
  // runtime is captured by reference, so it must outlive every check that is still scheduled.
  runtime.run_after(std::chrono::seconds(IDLE_CHECK_SECS), [&runtime, llm] {
    idle_unload_check(*llm);
    schedule_idle_check(runtime, llm);
  });
}

}  // namespace

StartIdleUnloader make_idle_unloader_starter(TaskRuntime& runtime) {
  return [&runtime](std::shared_ptr<LlmState> llm) { schedule_idle_check(runtime, std::move(llm)); };
}

void llm_load_model(AppState& state, TaskRuntime& runtime, std::function<void(Status)> done) {
  auto data_dir = state.data_dir;
  auto llm = state.llm_state;
  auto hub = state.hub;
  // done is moved into a shared_ptr so that both the job below and the not-started branch can
  // reach the same callback.
  auto shared_done = std::make_shared<std::function<void(Status)>>(std::move(done));
  bool started = runtime.spawn_blocking([data_dir, hub, llm, &runtime, shared_done] {
    Status result;
    std::string failure =
        run_guarded([&] { result = load_and_activate_model(data_dir, hub, llm, make_idle_unloader_starter(runtime)); });
    // run_guarded answers a non-empty text when the load did not end normally; that text becomes
    // the failure passed to done.
    if (!failure.empty()) result = fail("Task join failed: task panicked: " + failure);
    (*shared_done)(std::move(result));
  });
  // When the job was never started, done is called here on the calling thread.
  if (!started) (*shared_done)(fail("Task join failed: task was cancelled"));
}

}  // namespace tarnel
