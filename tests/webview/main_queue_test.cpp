#include <gtest/gtest.h>
#include <glib.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/webview/main_queue.hpp"

namespace tarnel {
namespace {

// Worker threads post an event and then an answer, over and over; the main
// loop must run every job in posting order, on its own thread.
TEST(MainQueue, JobsFromManyThreadsRunInPostingOrderOnTheLoopThread) {
  MainQueue queue;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::mutex order_mutex;
  int next_ticket = 0;
  std::vector<int> ran;
  bool wrong_thread = false;
  const std::thread::id loop_thread = std::this_thread::get_id();
  constexpr int THREADS = 4, JOBS = 2000;

  std::vector<std::thread> workers;
  for (int t = 0; t < THREADS; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < JOBS; ++i) {
        std::lock_guard lock(order_mutex);  // the ticket order is the posting order
        int ticket = next_ticket++;
        queue.post([&, ticket] {
          wrong_thread |= std::this_thread::get_id() != loop_thread;
          ran.push_back(ticket);
          if (ran.size() == THREADS * JOBS) g_main_loop_quit(loop);
        });
      }
    });
  guint guard = g_timeout_add_seconds(30, [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  for (auto& w : workers) w.join();
  g_source_remove(guard);
  g_main_loop_unref(loop);

  ASSERT_EQ(ran.size(), static_cast<std::size_t>(THREADS * JOBS));
  for (std::size_t i = 0; i < ran.size(); ++i) ASSERT_EQ(ran[i], static_cast<int>(i));
  EXPECT_FALSE(wrong_thread);
}

}  // namespace
}  // namespace tarnel
