/*
 * Exercises TaskRuntime on four points: its workers run tasks at the same time, an exception
 * escaping a task ends neither the worker nor later tasks, blocking jobs do not take the workers'
 * places, and timers fire in due order. Destroying the runtime must run the spawns still queued
 * while dropping timers not yet due.
 */
#include "platform/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>

namespace tarnel {
namespace {

TEST(RuntimeTest, HasAtLeastFourWorkersThatRunAtTheSameTime) {
  EXPECT_GE(default_worker_count(), 4u);
  TaskRuntime rt(4);
  // The latch opens only once all four tasks have arrived, so a runtime running fewer at once
  // would hang until the ten second wait fails.
  std::latch all_in(4);
  std::promise<void> done;
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    rt.spawn([&] {
      all_in.arrive_and_wait();  // only returns when four run at once
      if (++finished == 4) done.set_value();
    });
  }
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(RuntimeTest, AnEscapingExceptionIsContainedAndTheWorkerGoesOn) {
  TaskRuntime rt(1);
  rt.spawn([] { throw std::runtime_error("boom"); });
  rt.spawn([] { throw 42; });
  std::promise<int> after;
  rt.spawn([&] { after.set_value(7); });
  auto f = after.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
  // run_guarded returns the escaping exception's message, and an empty string when nothing is
  // thrown.
  EXPECT_EQ(run_guarded([] { throw std::runtime_error("why"); }), "why");
  EXPECT_EQ(run_guarded([] {}), "");
}

TEST(RuntimeTest, BlockingJobsDoNotHoldWorkers) {
  // One worker; blocking jobs that wait for a worker task must not starve it.
  TaskRuntime rt(1, 8);
  std::promise<void> worker_ran;
  auto worker_ran_f = worker_ran.get_future().share();
  std::promise<void> both;
  std::atomic<int> n{0};
  for (int i = 0; i < 2; ++i) {
    rt.spawn_blocking([&, worker_ran_f] {
      worker_ran_f.wait();
      if (++n == 2) both.set_value();
    });
  }
  // Spawned after both blocking jobs are waiting, so it runs only if they do not occupy the single
  // worker.
  rt.spawn([&] { worker_ran.set_value(); });
  EXPECT_EQ(both.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(RuntimeTest, TimersFireInDueOrderAndShutdownDrainsTheQueue) {
  std::vector<int> order;
  std::mutex m;
  std::promise<void> fired;
  {
    TaskRuntime rt(2);
    rt.run_after(std::chrono::milliseconds(60), [&] {
      std::lock_guard l(m);
      order.push_back(2);
      fired.set_value();
    });
    rt.run_after(std::chrono::milliseconds(10), [&] {
      std::lock_guard l(m);
      order.push_back(1);
    });
    ASSERT_EQ(fired.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    rt.run_after(std::chrono::hours(1), [&] { order.push_back(99); });  // dropped at shutdown
    for (int i = 0; i < 50; ++i) rt.spawn([&] {
      std::lock_guard l(m);
      order.push_back(3);
    });
  }
  // Two timer entries plus fifty spawned tasks: every spawn ran before the destructor returned,
  // and the one hour timer never did.
  ASSERT_EQ(order.size(), 52u);
  EXPECT_EQ(order[0], 1);
  EXPECT_EQ(order[1], 2);
  EXPECT_EQ(std::count(order.begin(), order.end(), 99), 0);
}

}  // namespace
}  // namespace tarnel
