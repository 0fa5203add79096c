/*
 * A mutex-guarded deque of numbered events: emit() appends and trims the oldest past capacity,
 * then wakes waiters; wait_after() copies each retained event numbered past the cursor. A reader
 * whose cursor fell behind the trimmed front gets only the events still held.
 */
#include "platform/headless/event_log.hpp"

namespace tarnel {

void EventLog::emit(std::string_view name, std::string_view payload_json) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(SequencedEvent{++last_, std::string(name), std::string(payload_json)});
    while (events_.size() > capacity_) events_.pop_front();
  }
  // Waiters are woken after the lock is released, so they can take it at once.
  cv_.notify_all();
}

std::uint64_t EventLog::last_seq() {
  std::lock_guard lock(mutex_);
  return last_;
}

std::vector<SequencedEvent> EventLog::wait_after(std::uint64_t after, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // Returns on close, on a newer event, or at the end of the wait; after a time-out the batch is
  // empty.
  cv_.wait_for(lock, wait, [&] { return closed_ || last_ > after; });
  std::vector<SequencedEvent> out;
  if (closed_) return out;
  for (const auto& e : events_) {
    if (e.seq > after) out.push_back(e);
  }
  return out;
}

void EventLog::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool EventLog::closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace tarnel
