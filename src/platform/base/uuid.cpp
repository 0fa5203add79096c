#include "platform/base/uuid.hpp"

#include <openssl/rand.h>
#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace tarnel {
namespace {

// Fills `out` from getrandom, falling back to OpenSSL's generator. Both draw
// from the kernel's CSPRNG; without either there is no safe identifier.
void random_bytes(std::uint8_t* out, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = getrandom(out + got, len - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == len) return;
  if (RAND_bytes(out, static_cast<int>(len)) != 1) std::abort();
}

// Counts the forks this process came out of: a child's copy of a pool holds
// the bytes its parent will use too, so a child draws a fresh block.
std::atomic<unsigned> forks{0};
void count_fork_in_child() { forks.fetch_add(1, std::memory_order_relaxed); }

// One system call per identifier dominated the cost of a scan that makes
// thousands of findings; each thread draws a block at a time instead. The
// bytes are still the kernel's CSPRNG output, each used exactly once.
struct RandomPool {
  std::uint8_t bytes[4096];
  std::size_t used = sizeof bytes;
  unsigned drawn_after_forks = 0;

  void take(std::uint8_t* out, std::size_t len) {
    const unsigned now = forks.load(std::memory_order_relaxed);
    if (sizeof bytes - used < len || drawn_after_forks != now) {
      drawn_after_forks = now;
      random_bytes(bytes, sizeof bytes);
      used = 0;
    }
    for (std::size_t i = 0; i < len; ++i) {
      out[i] = bytes[used + i];
      bytes[used + i] = 0;
    }
    used += len;
  }
};

}  // namespace

std::string uuid_v4() {
  static const bool watching_forks = pthread_atfork(nullptr, nullptr, count_fork_in_child) == 0;
  (void)watching_forks;
  thread_local RandomPool pool;
  std::uint8_t b[16];
  pool.take(b, sizeof b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += HEX[b[i] >> 4];
    out += HEX[b[i] & 15];
  }
  return out;
}

}  // namespace tarnel
