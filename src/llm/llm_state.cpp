/*
 * Clock helpers and a page lock over the model in LlmState. ModelPageLock stamps last_used_secs
 * with the injected clock's whole seconds as it is taken and again as it is released, and
 * is_model_loaded checks the model under the same mutex.
 */
#include "llm/llm_state.hpp"

namespace tarnel {

bool is_model_loaded(LlmState& state) {
  std::lock_guard<std::mutex> lock(state.model_mutex);
  return state.model.has_value();
}

std::chrono::system_clock::time_point system_wall_clock() { return std::chrono::system_clock::now(); }

std::optional<std::uint64_t> unix_secs(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  // A time before 1970 has a negative count, which the unsigned cast below would turn into a huge
  // value.
  if (since < std::chrono::system_clock::duration::zero()) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::uint64_t now_secs_or_zero(const WallClock& clock) { return unix_secs(clock()).value_or(0); }

ModelPageLock::ModelPageLock(LlmState& state, WallClock clock)
    : state_(state), clock_(std::move(clock)) {
  // Stamped before the mutex is taken, so time spent waiting for the lock already counts as use.
  state_.last_used_secs.store(now_secs_or_zero(clock_), std::memory_order_relaxed);
  lock_ = std::unique_lock<std::mutex>(state_.model_mutex);
}

ModelPageLock::~ModelPageLock() {
  // The body runs before lock_ is destroyed, so this store happens while the mutex is still held.
  state_.last_used_secs.store(now_secs_or_zero(clock_), std::memory_order_relaxed);
}

const GlinerModel* ModelPageLock::model() const { return state_.model ? &*state_.model : nullptr; }

}  // namespace tarnel
