// Per-path exclusion for files that two commands could otherwise share:
// the temporary upload_{name} of two uploads by bytes, the {id}_tmp.docx of
// two extractions, and the export name that two exports could both pick.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace tarnel {

class PathLocks {
 public:
  // Holds one path until destroyed.
  class Guard {
   public:
    Guard(PathLocks& owner, std::string key) : owner_(&owner), key_(std::move(key)) {}
    Guard(Guard&& other) noexcept : owner_(other.owner_), key_(std::move(other.key_)) { other.owner_ = nullptr; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr) owner_->release(key_);
    }

   private:
    PathLocks* owner_;
    std::string key_;
  };

  // Waits until no one holds `key`, then holds it.
  Guard lock(const std::string& key) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return held_.count(key) == 0; });
    held_.insert(key);
    return Guard(*this, key);
  }

  // Holds `key` when free; answers whether it did. Release with release().
  bool try_hold(const std::string& key) {
    std::lock_guard lock(mutex_);
    return held_.insert(key).second;
  }

  void release(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      held_.erase(key);
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::set<std::string> held_;
};

}  // namespace tarnel
