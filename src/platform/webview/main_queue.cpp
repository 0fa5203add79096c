#include "platform/webview/main_queue.hpp"

#include <glib.h>

namespace tarnel {

void MainQueue::post(std::function<void()> job) {
  bool schedule;
  {
    std::lock_guard lock(mutex_);
    schedule = jobs_.empty();
    jobs_.push_back(std::move(job));
  }
  // One wake-up per batch; the jobs themselves keep their order in jobs_.
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

int MainQueue::drain(void* self) {
  auto* q = static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q->mutex_);
    batch.swap(q->jobs_);
  }
  for (auto& job : batch) job();
  return G_SOURCE_REMOVE;
}

}  // namespace tarnel
