// Start-up of the core's state.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "commands/app_state.hpp"
#include "platform/base/allocator.hpp"
#include "platform/base/result.hpp"

namespace tarnel {

// The application identifier; it names the per-user data folder.
inline constexpr std::string_view APP_IDENTIFIER = "com.tarnel.app";

// ($XDG_DATA_HOME, else $HOME/.local/share) joined with APP_IDENTIFIER.
// Fails with "Failed to get app data directory: {cause}".
Result<std::filesystem::path> resolve_app_data_dir();

// Creates `data_dir` with its parents, opens tarnel.db in it and creates a
// fresh LlmState; then, when no other instance has the folder open, removes
// what a crash left behind (commands/leftovers.hpp). Failures: "Failed to
// create app data directory: {}", "Failed to initialize database: {}".
Result<std::unique_ptr<AppState>> open_app_state(const std::filesystem::path& data_dir);

// The setup hook: resolves the data directory (or takes `data_dir` when
// given, as the headless host does) and opens the state. Every failure is
// written to standard error and ends the process with exit code 101.
std::unique_ptr<AppState> setup_app(const std::filesystem::path* data_dir = nullptr);

inline constexpr int FATAL_STARTUP_EXIT_CODE = 101;

}  // namespace tarnel
