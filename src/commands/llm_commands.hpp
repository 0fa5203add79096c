// The entity-model commands.
#pragma once

#include <functional>

#include "commands/app_state.hpp"
#include "llm/activation.hpp"
#include "pipeline/bridge_records.hpp"
#include "platform/base/result.hpp"
#include "platform/runtime/runtime.hpp"

namespace tarnel {

LlmStatus llm_status(AppState& state);
void llm_set_enabled(AppState& state, bool enabled);

// Claims `downloading` and starts the download on the blocking pool without
// waiting; "Download already in progress" when one runs.
Status llm_download_model(AppState& state, TaskRuntime& runtime);
// Ends the running download at its next progress report: what it fetched of
// its current file is removed, `downloading` turns false, and its status
// says "Download cancelled". Does nothing when no download runs.
void llm_cancel_download(AppState& state);

// Loads the model on the blocking pool and calls `done` there once the load
// has ended; the calling worker is not held meanwhile.
void llm_load_model(AppState& state, TaskRuntime& runtime, std::function<void(Status)> done);

// The idle unloader as a repeating timer job on the runtime: a check every
// IDLE_CHECK_SECS, each scheduled after the previous one has ended.
StartIdleUnloader make_idle_unloader_starter(TaskRuntime& runtime);

}  // namespace tarnel
