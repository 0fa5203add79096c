// The one application state, created once by setup_app and handed by
// reference to every command. It is never replaced; all change goes through
// the Database mutex and the locks and atomics inside LlmState.
#pragma once

#include <filesystem>
#include <memory>

#include "llm/llm_state.hpp"
#include "storage/database.hpp"

namespace tarnel {

struct AppState {
  std::filesystem::path data_dir;  // parent of tarnel.db, documents, text, clean, models
  std::shared_ptr<LlmState> llm_state;
  Database db;
};

}  // namespace tarnel
