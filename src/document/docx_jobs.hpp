// How many heavy DOCX jobs run at once.
//
// A DOCX extraction or export holds its main part in memory, inflated: a
// small file can inflate to a gigabyte. Jobs whose main part declares at
// least kHeavyPart bytes take one of a fixed number of slots for as long as
// they hold it, and wait while none is free; smaller ones never wait.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tarnel {

class DocxJobGate {
 public:
  static constexpr std::uint64_t kHeavyPart = 16u << 20;

  explicit DocxJobGate(std::size_t slots = 2) : free_(slots) {}
  DocxJobGate(const DocxJobGate&) = delete;
  DocxJobGate& operator=(const DocxJobGate&) = delete;

  // A slot held until destroyed (or none, for a light job).
  class Slot {
   public:
    Slot() = default;
    explicit Slot(DocxJobGate* gate) : gate_(gate) {}
    Slot(Slot&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Slot& operator=(Slot&& other) noexcept {
      if (this != &other) {
        release();
        gate_ = other.gate_;
        other.gate_ = nullptr;
      }
      return *this;
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }
    bool held() const { return gate_ != nullptr; }

   private:
    void release() {
      if (gate_ != nullptr) gate_->leave();
      gate_ = nullptr;
    }
    DocxJobGate* gate_ = nullptr;
  };

  // For a main part of `inflated_size` bytes: a slot, waited for, when the
  // job is heavy; an empty one otherwise.
  Slot enter(std::uint64_t inflated_size) {
    if (inflated_size < kHeavyPart) return Slot();
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return free_ > 0; });
    --free_;
    return Slot(this);
  }

 private:
  void leave() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    cv_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t free_;
};

}  // namespace tarnel
