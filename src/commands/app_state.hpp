// The one application state, created once by setup_app and handed by
// reference to every command. It is never replaced; all change goes through
// the Database mutex and the locks and atomics inside LlmState.
#pragma once

#include <filesystem>
#include <memory>

#include "commands/path_locks.hpp"
#include "document/docx_jobs.hpp"
#include "llm/llm_state.hpp"
#include "platform/base/fd.hpp"
#include "platform/hub/hub_client.hpp"
#include "storage/database.hpp"

namespace tarnel {

struct AppState {
  std::filesystem::path data_dir;  // laid out as platform/base/data_layout.hpp draws
  std::shared_ptr<LlmState> llm_state;
  Database db;
  // Files two concurrent commands could share (temporary files, export
  // names); see PathLocks.
  PathLocks file_locks;
  // One document's exports and its deletion, one at a time (keyed by id).
  PathLocks document_locks;
  // Where the model download fetches from (the public hub by default).
  HubClientConfig hub;
  // tarnel.lock, held shared for the life of the state (lib/instance_lock.hpp).
  Fd instance_lock;
  // At most two heavy DOCX extractions and exports at once.
  DocxJobGate docx_jobs{2};
};

}  // namespace tarnel
