// Parts a page sends ahead of the call that takes them: the page images of a
// flattened export, each as soon as it is drawn, rather than all of them in
// one message at the end. A host keeps them here under a ticket until that
// call takes them, the page drops them, or they go stale. What it promises:
// a ticket is 122 random bits no page can guess; parts are held only under a
// live ticket, bounded in bytes (all tickets together), in parts per ticket
// and in tickets; a take hands over every part of the ticket at once and
// ends it. Safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace tarnel {

// A ticket's parts by index; none where nothing was sent.
using StagedBytes = std::vector<std::optional<std::string>>;

struct StagedLimits {
  std::size_t max_bytes = std::size_t{512} << 20;  // of all tickets together
  std::size_t max_parts = std::size_t{1} << 16;    // indices 0 .. max_parts - 1
  std::size_t max_tickets = 4;
  std::chrono::seconds idle{600};  // a ticket unused this long goes
};

class StagedParts {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StagedParts(StagedLimits limits = {}) : limits_(limits) {}

  // A new ticket. Stale tickets go first; at the ticket limit, the least
  // recently used one goes too.
  std::string open(Clock::time_point now = Clock::now());
  // Keeps `bytes` as part `index` of the ticket (in place of one sent before
  // under that index). Refused, with nothing kept: a ticket that is not
  // live, an index past the limit, or bytes past the limit.
  Status put(std::string_view ticket, std::size_t index, std::string bytes, Clock::time_point now = Clock::now());
  // Every part of the ticket, which ends; refused for a ticket that is not live.
  Result<StagedBytes> take(std::string_view ticket, Clock::time_point now = Clock::now());
  // Ends a ticket and frees its parts (nothing for one that is not live).
  void drop(std::string_view ticket);
  // Ends every ticket (the page that held them is gone).
  void clear();
  // The bytes held, all tickets together.
  std::size_t bytes() const;

 private:
  struct Ticket {
    StagedBytes parts;
    std::size_t bytes = 0;
    Clock::time_point used;
  };
  void drop_stale(Clock::time_point now);  // with the lock held
  void erase(std::map<std::string, Ticket, std::less<>>::iterator it);  // with the lock held

  StagedLimits limits_;
  mutable std::mutex mutex_;
  std::map<std::string, Ticket, std::less<>> tickets_;
  std::size_t bytes_ = 0;
};

// The refusal texts the page may see.
inline constexpr std::string_view STAGED_UNKNOWN_TICKET =
    "The page images sent ahead are no longer held; export again.";

}  // namespace tarnel
