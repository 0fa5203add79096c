#include "lib/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "platform/base/os_error.hpp"

extern char** environ;

namespace tarnel {

namespace {

class SpawnOpener final : public Opener {
 public:
  Status open(const std::string& path) override {
    std::string program = "xdg-open";
    std::string argument = path;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return fail(os_error_text(rc));
    // Reap the helper when it ends; the opened program is not waited for.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }
};

}  // namespace

std::unique_ptr<Opener> make_spawn_opener() { return std::make_unique<SpawnOpener>(); }

}  // namespace tarnel
