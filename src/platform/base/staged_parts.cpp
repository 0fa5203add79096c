/*
 * Holds parts under random tickets in one map guarded by a mutex, with bytes_ as the running total
 * over all tickets. Each call that looks up a ticket first drops stale ones, and each single
 * removal goes through erase(), so bytes_ stays equal to the sum of the tickets' byte counts.
 * take() moves the parts out and ends the ticket in one step under the lock.
 */
#include "platform/base/staged_parts.hpp"

#include "platform/base/uuid.hpp"

namespace tarnel {

void StagedParts::erase(std::map<std::string, Ticket, std::less<>>::iterator it) {
  bytes_ -= it->second.bytes;
  tickets_.erase(it);
}

void StagedParts::drop_stale(Clock::time_point now) {
  for (auto it = tickets_.begin(); it != tickets_.end();) {
    // The iterator moves on before erase() invalidates the entry it pointed to.
    auto here = it++;
    if (now - here->second.used >= limits_.idle) erase(here);
  }
}

std::string StagedParts::open(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  drop_stale(now);
  // Least recently used tickets go until there is room for one more; the scan is linear because
  // the map is ordered by ticket text, not by use.
  while (!tickets_.empty() && tickets_.size() >= limits_.max_tickets) {
    auto oldest = tickets_.begin();
    for (auto it = tickets_.begin(); it != tickets_.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    erase(oldest);
  }
  std::string ticket = uuid_v4();
  tickets_[ticket].used = now;
  return ticket;
}

Status StagedParts::put(std::string_view ticket, std::size_t index, std::string bytes, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  drop_stale(now);
  auto it = tickets_.find(ticket);
  if (it == tickets_.end()) return fail(std::string(STAGED_UNKNOWN_TICKET));
  // With max_parts of 65536 the highest accepted index is 65535, which is the number the message
  // names.
  if (index >= limits_.max_parts) return fail("A part sent ahead has an index past " + std::to_string(limits_.max_parts - 1));
  Ticket& t = it->second;
  // `before` is the size of a part already held under this index, so a replacement counts only the
  // difference: 3 MiB replaced by 5 MiB adds 2 MiB to the total.
  const std::size_t before = index < t.parts.size() && t.parts[index] ? t.parts[index]->size() : 0;
  if (bytes_ - before + bytes.size() > limits_.max_bytes)
    return fail("The parts sent ahead would pass " + std::to_string(limits_.max_bytes >> 20) + " MiB");
  // The vector grows only after both checks pass, so a refused put leaves the ticket and the
  // totals as they were.
  if (index >= t.parts.size()) t.parts.resize(index + 1);
  bytes_ = bytes_ - before + bytes.size();
  t.bytes = t.bytes - before + bytes.size();
  t.parts[index] = std::move(bytes);
  t.used = now;
  return {};
}

Result<StagedBytes> StagedParts::take(std::string_view ticket, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  drop_stale(now);
  auto it = tickets_.find(ticket);
  if (it == tickets_.end()) return fail(std::string(STAGED_UNKNOWN_TICKET));
  StagedBytes parts = std::move(it->second.parts);
  erase(it);
  return parts;
}

void StagedParts::drop(std::string_view ticket) {
  std::lock_guard lock(mutex_);
  if (auto it = tickets_.find(ticket); it != tickets_.end()) erase(it);
}

void StagedParts::clear() {
  std::lock_guard lock(mutex_);
  // No erase() per ticket is needed here, since the total is reset along with the map.
  tickets_.clear();
  bytes_ = 0;
}

std::size_t StagedParts::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace tarnel
