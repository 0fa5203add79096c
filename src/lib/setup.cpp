#include "lib/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "commands/files.hpp"
#include "commands/leftovers.hpp"
#include "lib/instance_lock.hpp"
#include "platform/base/data_layout.hpp"

namespace fs = std::filesystem;

namespace tarnel {

Result<fs::path> resolve_app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An XDG_DATA_HOME that is empty or relative is to be ignored.
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / APP_IDENTIFIER;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    return fail("Failed to get app data directory: neither XDG_DATA_HOME nor HOME is set");
  }
  return fs::path(home) / ".local" / "share" / APP_IDENTIFIER;
}

Result<std::unique_ptr<AppState>> open_app_state(const fs::path& data_dir) {
  if (auto made = create_dirs(data_dir); !made) return fail("Failed to create app data directory: " + made.error());
  auto db = open_database(database_file(data_dir).string());
  if (!db) return fail("Failed to initialize database: " + db.error());
  auto state = std::unique_ptr<AppState>(
      new AppState{data_dir, std::make_shared<LlmState>(), std::move(db).value(), {}, {}, {}, {}});
  // Before the first command: what a crash left that no row names, unless
  // another instance has the folder open and could still be writing it.
  InstanceLock lock = take_instance_lock(data_dir);
  if (lock.alone) (void)sweep_leftovers(*state);
  share_instance_lock(lock);
  state->instance_lock = std::move(lock.fd);
  return state;
}

std::unique_ptr<AppState> setup_app(const fs::path* data_dir) {
  configure_allocator();
  fs::path dir;
  if (data_dir != nullptr) {
    dir = *data_dir;
  } else {
    auto resolved = resolve_app_data_dir();
    if (!resolved) {
      std::cerr << resolved.error() << std::endl;
      std::exit(FATAL_STARTUP_EXIT_CODE);
    }
    dir = std::move(resolved).value();
  }
  auto state = open_app_state(dir);
  if (!state) {
    std::cerr << state.error() << std::endl;
    std::exit(FATAL_STARTUP_EXIT_CODE);
  }
  return std::move(state).value();
}

}  // namespace tarnel
