/*
 * Starts the program on the path with posix_spawnp and waits a bounded time for its verdict. A
 * detached thread reaps the child with waitpid, stores the status in an Exit record shared by
 * pointer, under its mutex, then notifies; open waits on that condition for at most wait_. An exit
 * with code 0, or no exit in time, is success; anything else becomes exit_text's words.
 */
#include "lib/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/os_error.hpp"

extern char** environ;

namespace tarnel {

namespace {

// The end of the helper, shared with the thread that reaps it.
struct Exit {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  int status = 0;
};

// What an exit status of the helper means (xdg-open's documented codes).
std::string exit_text(const std::string& program, int status) {
  // Death by signal is checked first, since WEXITSTATUS has meaning only after a normal exit.
  if (WIFSIGNALED(status)) return program + " was ended by signal " + std::to_string(WTERMSIG(status));
  const int code = WEXITSTATUS(status);
  std::string why;
  switch (code) {
    case 2: why = "the file was not found"; break;
    case 3: why = "no program is available to open it"; break;
    case 4: why = "the program for it failed"; break;
    default: why = "it could not be opened"; break;
  }
  return why + " (" + program + " exited with " + std::to_string(code) + ")";
}

class SpawnOpener final : public Opener {
 public:
  SpawnOpener(std::string program, std::chrono::milliseconds wait) : program_(std::move(program)), wait_(wait) {}

  Status open(const std::string& path) override {
    std::string program = program_;
    std::string argument = path;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return fail(program_ + ": " + os_error_text(rc));
    auto exit = std::make_shared<Exit>();
    std::thread([pid, exit] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      std::lock_guard lock(exit->mutex);
      exit->done = true;
      exit->status = status;
      exit->ended.notify_all();
    }).detach();
    std::unique_lock lock(exit->mutex);
    // On time-out the helper is still running: success is returned, and the reaper thread, holding
    // its own share of Exit, still collects it later.
    if (!exit->ended.wait_for(lock, wait_, [&] { return exit->done; })) return {};
    if (WIFEXITED(exit->status) && WEXITSTATUS(exit->status) == 0) return {};
    return fail(exit_text(program_, exit->status));
  }

 private:
  std::string program_;
  std::chrono::milliseconds wait_;
};

}  // namespace

std::unique_ptr<Opener> make_spawn_opener(std::string program, std::chrono::milliseconds wait) {
  return std::make_unique<SpawnOpener>(std::move(program), wait);
}

}  // namespace tarnel
