// tarnel-headless --data-dir DIR [--port N] [--hub-endpoint URL]
//
// The core without a window: the same application state, dispatcher and
// events, served on 127.0.0.1 (see platform/headless/headless_host.hpp).
// --hub-endpoint points the model download at a test server on this machine
// (loopback URLs only); its cache then lives in DIR/hub-cache, so stand-in
// files never enter the per-user cache that real downloads read.
// Prints one line when ready:
//   listening http://127.0.0.1:PORT/ token=TOKEN
// and ends on SIGTERM or SIGINT: it takes no more requests, asks the running
// commands to end at their next step (a scan between pages), and exits once
// they have; after STOP_GRACE it exits without waiting for them any longer.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "lib/invoke.hpp"
#include "lib/opener.hpp"
#include "lib/setup.hpp"
#include "platform/base/data_layout.hpp"
#include "platform/headless/headless_host.hpp"
#include "platform/hub/hub_client.hpp"
#include "platform/runtime/runtime.hpp"

#include "lib/headless_assets.hpp"

namespace {

// How long a stop waits for running commands to reach their next step.
constexpr std::chrono::seconds STOP_GRACE{5};

int usage() {
  std::cerr << "usage: tarnel-headless --data-dir DIR [--port N] [--hub-endpoint URL]\n";
  return 2;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "http[s]://HOST[:PORT][/prefix]" whose HOST is 127.x.y.z, localhost or
// [::1]; no user, query or fragment.
bool loopback_url(std::string_view url) {
  std::string_view rest;
  if (url.substr(0, 7) == "http://") {
    rest = url.substr(7);
  } else if (url.substr(0, 8) == "https://") {
    rest = url.substr(8);
  } else {
    return false;
  }
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F || c == '?' || c == '#' ||
        c == '@' || c == '\\') {
      return false;
    }
  }
  std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view host = authority;
  std::string_view port;
  if (authority.substr(0, 1) == "[") {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
      if (!all_digits(port)) return false;
    }
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!all_digits(port)) return false;
  }
  if (!port.empty() && (port.size() > 5 || std::stoi(std::string(port)) > 65535)) return false;
  return tarnel::hub_loopback_host(host);
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir;
  int port = 0;
  std::string hub_endpoint;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long value = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || value < 0 || value > 65535) return usage();
      port = static_cast<int>(value);
    } else if (arg == "--hub-endpoint" && i + 1 < argc) {
      hub_endpoint = argv[++i];
      if (!loopback_url(hub_endpoint)) {
        std::cerr << "--hub-endpoint takes a loopback URL (http://127.0.0.1:PORT, http://localhost:PORT or "
                     "http://[::1]:PORT), not: "
                  << hub_endpoint << "\n";
        return 2;
      }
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
  if (!hub_endpoint.empty()) {
    state->hub.endpoint = hub_endpoint;
    state->hub.cache_dir = tarnel::hub_cache_dir(dir);
  }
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
    std::thread waiter([&host, &runtime, stop_signals] {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      host.stop();
      runtime.request_stop();
      // A command in a long step that looks at no stop (the detection of a
      // huge page, a large export) is not waited for beyond the grace; the
      // database's journal keeps the stored rows whole.
      std::thread([] {
        std::this_thread::sleep_for(STOP_GRACE);
        std::fputs("tarnel-headless: commands still running after the stop; exiting without them\n", stderr);
        std::fflush(stderr);
        std::_Exit(0);
      }).detach();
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
