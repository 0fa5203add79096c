// The host in-process: the body cap, the accepted Host names, the asset hook.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <httplib.h>

#include "lib/opener.hpp"
#include "lib/setup.hpp"
#include "platform/headless/headless_host.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/commands/command_harness.hpp"

namespace tarnel::testing {
namespace {

TEST(HostLimits, BodyCapHostNamesAndAssets) {
  auto root = fresh_temp_dir("host");
  auto state = open_app_state(root / "data");
  ASSERT_TRUE(state.ok());
  TaskRuntime runtime(4);
  EventLog events;
  RecordingOpener opener;
  HeadlessOptions options;
  options.max_body_bytes = 1024;
  // The hook gets the request target as sent: the asset resolver decodes it
  // once, exactly as the window's scheme handler does.
  options.serve_asset = [](const std::string& path, HeadlessAsset& asset) {
    if (path == "/x%2541.js?v=1") {
      asset = {"raw", "text/javascript"};
      return true;
    }
    if (path != "/") return false;
    asset = {"<html></html>", "text/html"};
    return true;
  };
  HeadlessHost host(Bridge{**state, runtime, events, opener}, events, options, "secret");
  auto port = host.bind();
  ASSERT_TRUE(port.ok()) << port.error();
  std::thread server([&] { host.serve(); });

  httplib::Client client("127.0.0.1", *port);
  httplib::Headers token = {{"X-Tarnel-Token", "secret"}};
  auto small = client.Post("/invoke/llm_status", token, "{}", "application/json");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 200);
  EXPECT_EQ(small->body.rfind(R"({"ok":true,"value":{"available":false)", 0), 0u) << small->body;
  auto big = client.Post("/invoke/llm_status", token, std::string(2048, ' ') + "{}", "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);

  httplib::Headers by_name = {{"X-Tarnel-Token", "secret"}, {"Host", "localhost:" + std::to_string(*port)}};
  EXPECT_EQ(client.Post("/invoke/llm_status", by_name, "{}", "application/json")->status, 200);
  httplib::Headers other_port = {{"X-Tarnel-Token", "secret"}, {"Host", "127.0.0.1:1"}};
  EXPECT_EQ(client.Post("/invoke/llm_status", other_port, "{}", "application/json")->status, 403);

  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<html></html>");
  EXPECT_EQ(client.Get("/missing.js")->status, 404);
  auto raw = client.Get("/x%2541.js?v=1");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->body, "raw");

  host.stop();
  server.join();
  std::filesystem::remove_all(root);
}

// After stop() the host takes no new connection, while a command that is
// still running gets its answer written before serve() returns.
TEST(HostLimits, StopRefusesNewClientsAndEndsTheRunningOnes) {
  EventLog events;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  CommandHandler slow = [&, released](Invocation call) {
    entered.set_value();
    std::thread([released, reply = std::move(call.reply)] {
      released.wait();
      reply(std::string("1"));
    }).detach();
    return true;
  };
  HeadlessHost host(slow, events, HeadlessOptions{}, "secret");
  auto port = host.bind();
  ASSERT_TRUE(port.ok()) << port.error();
  std::thread server([&] { host.serve(); });
  std::thread running([&] {
    httplib::Client client("127.0.0.1", *port);
    (void)client.Post("/invoke/anything", {{"X-Tarnel-Token", "secret"}}, "{}", "application/json");
  });
  entered.get_future().wait();
  host.stop();
  // serve() closes the listening socket once it sees the stop: a late
  // client's connection is refused, not left unanswered in the backlog.
  bool refused = false;
  for (int i = 0; i < 25 && !refused; ++i) {
    httplib::Client late("127.0.0.1", *port);
    late.set_read_timeout(1, 0);
    refused = late.Get("/").error() == httplib::Error::Connection;
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(refused);
  release.set_value();
  running.join();
  server.join();
}

}  // namespace
}  // namespace tarnel::testing
