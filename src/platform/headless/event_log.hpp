// The headless host's event sink: every event gets the next sequence
// number (from 1) and is kept in a bounded log that the event streams read.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/command_call.hpp"

namespace tarnel {

struct SequencedEvent {
  std::uint64_t seq = 0;
  std::string name;
  std::string payload;
};

class EventLog final : public EventSink {
 public:
  explicit EventLog(std::size_t capacity = 65536) : capacity_(capacity) {}

  void emit(std::string_view name, std::string_view payload_json) override;

  // The number of the last event emitted so far (0 before the first).
  std::uint64_t last_seq();

  // Events after `after`, waiting up to `wait` for one to arrive. Answers
  // none once closed.
  std::vector<SequencedEvent> wait_after(std::uint64_t after, std::chrono::milliseconds wait);

  // Wakes every waiter for good (the host is stopping).
  void close();
  bool closed();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<SequencedEvent> events_;
  std::uint64_t last_ = 0;
  std::size_t capacity_;
  bool closed_ = false;
};

}  // namespace tarnel
