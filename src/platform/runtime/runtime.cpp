/*
 * Runs tasks on three kinds of thread that share one mutex. Worker threads take from queue_ and
 * pool threads take from blocking_queue_. A single timer thread moves due entries from the timers_
 * heap into queue_, so timed tasks run on the workers. Each body runs through run_guarded.
 * Shutdown sets stopping_ and drops the timers under the mutex, then wakes all three condition
 * variables; workers and pool threads drain their queues before they return.
 */
#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <exception>

#include "platform/base/log.hpp"

namespace tarnel {

namespace {

// Heap comparator: an entry ranks lower when it is due later, so the heap functions keep the
// earliest due at front(). On equal due the smaller order wins: orders 3 and 5 due together run 3
// first, which keeps insertion order.
bool later(const auto& a, const auto& b) {
  if (a.due != b.due) return a.due > b.due;
  return a.order > b.order;
}

}  // namespace

std::size_t default_worker_count() {
  // hardware_concurrency may answer 0, and the floor covers that: 0 or 2 cores give 4, and 16
  // cores give 16.
  std::size_t cores = std::thread::hardware_concurrency();
  return std::max<std::size_t>(4, cores);
}

std::string run_guarded(const Task& task) noexcept {
  try {
    if (task) task();
    return {};
  } catch (const std::exception& e) {
    std::string what = e.what();
    // A non-empty answer therefore always marks a failure. An empty answer means a normal return
    // or an empty task.
    if (what.empty()) what = "task ended with an exception";
    log_error("runtime", "task failed: " + what);
    return what;
  } catch (...) {
    log_error("runtime", "task failed with an unknown exception");
    return "task ended with an unknown exception";
  }
}

TaskRuntime::TaskRuntime(std::size_t workers, std::size_t max_blocking)
    : max_blocking_(std::max<std::size_t>(1, max_blocking)) {
  workers = std::max<std::size_t>(1, workers);
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { worker_loop(); });
  timer_thread_ = std::thread([this] { timer_loop(); });
}

TaskRuntime::~TaskRuntime() {
  stop_.request_stop();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    timers_.clear();
  }
  work_cv_.notify_all();
  blocking_cv_.notify_all();
  timer_cv_.notify_all();
  timer_thread_.join();
  for (auto& t : workers_) t.join();
  // Blocking threads are only ever added under the mutex; none is added once
  // stopping_ is set, so the vector is stable here.
  for (auto& t : blocking_threads_) t.join();
}

bool TaskRuntime::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  work_cv_.notify_one();
  return true;
}

bool TaskRuntime::spawn_blocking(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    blocking_queue_.push_back(std::move(task));
    // A thread starts only when idle pool threads are fewer than queued jobs and the cap allows.
    // With 1 idle thread and 2 queued jobs after this push, one thread is added.
    if (blocking_idle_ < blocking_queue_.size() && blocking_threads_.size() < max_blocking_) {
      blocking_threads_.emplace_back([this] { blocking_loop(); });
    }
  }
  blocking_cv_.notify_one();
  return true;
}

bool TaskRuntime::run_after(std::chrono::steady_clock::duration delay, Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    timers_.push_back(Timed{std::chrono::steady_clock::now() + delay, timer_order_++, std::move(task)});
    std::push_heap(timers_.begin(), timers_.end(), [](const Timed& a, const Timed& b) { return later(a, b); });
  }
  timer_cv_.notify_one();
  return true;
}

void TaskRuntime::worker_loop() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      work_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_guarded(task);
  }
}

void TaskRuntime::blocking_loop() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      // Counts this thread as idle while it waits; spawn_blocking reads this count when deciding
      // whether to start another thread.
      ++blocking_idle_;
      blocking_cv_.wait(lock, [this] { return stopping_ || !blocking_queue_.empty(); });
      --blocking_idle_;
      if (blocking_queue_.empty()) return;
      task = std::move(blocking_queue_.front());
      blocking_queue_.pop_front();
    }
    run_guarded(task);
  }
}

void TaskRuntime::timer_loop() {
  auto cmp = [](const Timed& a, const Timed& b) { return later(a, b); };
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (timers_.empty()) {
      // The loop rechecks stopping_ and the heap after every wake, which covers spurious wakes and
      // a newly pushed timer that is due earlier.
      timer_cv_.wait(lock);
      continue;
    }
    auto due = timers_.front().due;
    if (std::chrono::steady_clock::now() < due) {
      timer_cv_.wait_until(lock, due);
      continue;
    }
    std::pop_heap(timers_.begin(), timers_.end(), cmp);
    Timed timed = std::move(timers_.back());
    timers_.pop_back();
    queue_.push_back(std::move(timed.task));
    work_cv_.notify_one();
  }
}

}  // namespace tarnel
