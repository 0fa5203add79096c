#include "llm/activation.hpp"

#include "llm/model_manager.hpp"
#include "platform/base/log.hpp"

namespace tarnel {

namespace {

constexpr std::string_view LOG_TARGET = "llm";

// Whether a use recorded at `last` is idle long enough at `clock()`;
// never for no recorded use or a clock before 1970.
bool idle_long_enough(std::uint64_t last, const WallClock& clock) {
  if (last == 0) return false;
  const std::optional<std::uint64_t> now = unix_secs(clock());
  if (!now) return false;
  const std::uint64_t idle = *now > last ? *now - last : 0;
  return idle >= IDLE_UNLOAD_SECS;
}

}  // namespace

Status load_and_activate_model(const std::filesystem::path& data_dir, const HubClientConfig& hub,
                               const std::shared_ptr<LlmState>& state,
                               const StartIdleUnloader& start_unloader, const WallClock& clock) {
  auto loaded = load_model(data_dir, hub);
  if (!loaded.ok()) return loaded.take_error();
  {
    std::optional<GlinerModel> old;
    std::lock_guard<std::mutex> lock(state->model_mutex);
    old.swap(state->model);
    state->model.emplace(std::move(*loaded));
    old.reset();  // destroyed under the lock, as the slot is swapped
  }
  state->enabled.store(true, std::memory_order_relaxed);
  state->last_used_secs.store(now_secs_or_zero(clock), std::memory_order_relaxed);
  if (!state->idle_task_started.exchange(true, std::memory_order_relaxed)) {
    if (start_unloader) start_unloader(state);
  }
  return {};
}

bool idle_unload_check(LlmState& state, const WallClock& clock) {
  if (!idle_long_enough(state.last_used_secs.load(std::memory_order_relaxed), clock)) return false;
  std::lock_guard<std::mutex> lock(state.model_mutex);
  // A page that held the mutex has refreshed the time when it let go.
  if (!idle_long_enough(state.last_used_secs.load(std::memory_order_relaxed), clock)) return false;
  if (!state.model) return false;
  state.model.reset();
  // Stored under the lock, so a page waiting for it keeps the time it stores.
  state.last_used_secs.store(0, std::memory_order_relaxed);
  log_info(LOG_TARGET, "LLM model unloaded after " + std::to_string(IDLE_UNLOAD_SECS) + "s idle");
  return true;
}

void llm_idle_unloader(std::shared_ptr<LlmState> state, const IdleSleep& sleep, const WallClock& clock,
                       const std::function<bool()>& keep_going) {
  while (!keep_going || keep_going()) {
    sleep(std::chrono::seconds(IDLE_CHECK_SECS));
    idle_unload_check(*state, clock);
  }
}

}  // namespace tarnel
