// tarnel-headless --data-dir DIR [--port N]
//
// The core without a window: the same application state, dispatcher and
// events, served on 127.0.0.1 (see platform/headless/headless_host.hpp).
// Prints one line when ready:
//   listening http://127.0.0.1:PORT/ token=TOKEN
// and ends cleanly on SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "lib/invoke.hpp"
#include "lib/opener.hpp"
#include "lib/setup.hpp"
#include "platform/headless/headless_host.hpp"
#include "platform/runtime/runtime.hpp"

#include "lib/headless_assets.hpp"

namespace {

int usage() {
  std::cerr << "usage: tarnel-headless --data-dir DIR [--port N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long value = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || value < 0 || value > 65535) return usage();
      port = static_cast<int>(value);
    } else {
      return usage();
    }
  }
  if (data_dir.empty()) return usage();

  // SIGINT and SIGTERM are taken by one waiting thread; every other thread
  // (started below) inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::filesystem::path dir(data_dir);
  auto state = tarnel::setup_app(&dir);
  auto token = tarnel::make_access_token();
  if (!token) {
    std::cerr << token.error() << std::endl;
    return tarnel::FATAL_STARTUP_EXIT_CODE;
  }

  int exit_code = 0;
  {
    // The runtime goes first at the end, so tasks it still drains find the
    // event log and the opener alive.
    tarnel::EventLog events;
    auto opener = tarnel::make_spawn_opener();
    tarnel::TaskRuntime runtime;
    tarnel::Bridge bridge{*state, runtime, events, *opener};
    tarnel::HeadlessOptions options;
    options.port = port;
    tarnel::install_headless_assets(options);
    tarnel::HeadlessHost host(bridge, events, options, *token);
    auto bound = host.bind();
    if (!bound) {
      std::cerr << bound.error() << std::endl;
      return tarnel::FATAL_STARTUP_EXIT_CODE;
    }
    std::thread waiter([&host, stop_signals] {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      host.stop();
    });
    std::printf("listening http://127.0.0.1:%d/ token=%s\n", *bound, host.token().c_str());
    std::fflush(stdout);
    host.serve();
    // serve() also ends when the server fails; wake the waiter then.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
  }
  return exit_code;
}
