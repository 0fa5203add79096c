// The asynchronous runtime every command runs on.
//
// - Worker threads (at least max(4, cores)) run command tasks from one queue.
// - The blocking pool runs long jobs (model load and download) on threads of
//   their own, so a job that waits never holds a worker.
// - The timer hands a task to the workers once its time has come.
//
// Every task body runs inside a guard: an exception that escapes it is
// logged under the target "runtime" and swallowed, so no task can end the
// process. A stop request (request_stop) is handed down to the tasks as a
// stop token that long tasks look at between their steps, so that they
// end early and whole. Destroying the runtime requests a stop, stops taking
// new tasks, runs what is already queued, drops pending timers and joins
// every thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tarnel {

using Task = std::function<void()>;

// max(4, the number of hardware threads).
std::size_t default_worker_count();

// Runs `task`, turning an escaping exception into a logged error. Answers
// the exception's description ("" when the task returned normally).
std::string run_guarded(const Task& task) noexcept;

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t workers = default_worker_count(), std::size_t max_blocking = 64);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Queues a task for the worker threads. Answers false (and drops the task)
  // once the runtime is shutting down.
  bool spawn(Task task);

  // Runs a task on the blocking pool: an idle pool thread takes it, else a
  // new thread is started (up to `max_blocking`, then it waits its turn).
  bool spawn_blocking(Task task);

  // Queues `task` for the workers after `delay`.
  bool run_after(std::chrono::steady_clock::duration delay, Task task);

  std::size_t worker_count() const { return workers_.size(); }

  // Asks every task, running or still to come, to end at its next step.
  // Tasks queued afterwards still run (and answer), seeing the request at
  // once. Safe from any thread.
  void request_stop() { stop_.request_stop(); }
  // What a long task looks at between its steps.
  std::stop_token stop_token() const { return stop_.get_token(); }

 private:
  struct Timed {
    std::chrono::steady_clock::time_point due;
    std::uint64_t order;
    Task task;
  };

  void worker_loop();
  void blocking_loop();
  void timer_loop();

  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable blocking_cv_;
  std::condition_variable timer_cv_;
  bool stopping_ = false;
  std::stop_source stop_;

  std::deque<Task> queue_;
  std::deque<Task> blocking_queue_;
  std::vector<Timed> timers_;  // a heap ordered by (due, order)
  std::uint64_t timer_order_ = 0;
  std::size_t blocking_idle_ = 0;
  std::size_t max_blocking_;

  std::vector<std::thread> workers_;
  std::vector<std::thread> blocking_threads_;
  std::thread timer_thread_;
};

}  // namespace tarnel
