// One first-in-first-out path from any thread to the GLib main loop.
//
// Answers to page calls and events to the page both travel through it, so
// the page sees them in the order the core produced them (a scan's progress
// events before its answer). Jobs run on the thread of the default main
// context, in the order they were posted.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace tarnel {

class MainQueue {
 public:
  void post(std::function<void()> job);

 private:
  static int drain(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace tarnel
