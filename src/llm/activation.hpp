// Putting a loaded model into the shared state, and dropping it again after
// IDLE_UNLOAD_SECS without use.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "llm/llm_state.hpp"
#include "platform/base/result.hpp"

namespace tarnel {

inline constexpr std::uint64_t IDLE_CHECK_SECS = 10;
inline constexpr std::uint64_t IDLE_UNLOAD_SECS = 30;

// Starts the idle unloader as a detached job with its own reference to the
// state. The runtime supplies it; it is called at most once per state.
using StartIdleUnloader = std::function<void(std::shared_ptr<LlmState>)>;

// Loads the model (load_model) and swaps it into the state, switches AI
// detection on, stores now as the last use and starts the unloader the
// first time. A failed load leaves the state as it was. `hub` is the
// download's client, whose cache loses a file that cannot be read.
Status load_and_activate_model(const std::filesystem::path& data_dir, const HubClientConfig& hub,
                               const std::shared_ptr<LlmState>& state,
                               const StartIdleUnloader& start_unloader, const WallClock& clock = system_wall_clock);

// One check of the unloader: when a use is recorded and it is IDLE_UNLOAD_SECS
// or more old, take the model mutex, test again under it (a page may have
// ended meanwhile) and drop the model. Answers whether a model was dropped.
bool idle_unload_check(LlmState& state, const WallClock& clock = system_wall_clock);

// Sleeps for a number of seconds; the runtime's timer in the application.
using IdleSleep = std::function<void(std::chrono::seconds)>;

// The unloader's loop: sleep IDLE_CHECK_SECS, check, forever. Each sleep
// starts when the previous check has ended. `keep_going` (tests) ends the
// loop when it answers false; the application passes none.
void llm_idle_unloader(std::shared_ptr<LlmState> state, const IdleSleep& sleep,
                       const WallClock& clock = system_wall_clock, const std::function<bool()>& keep_going = {});

}  // namespace tarnel
