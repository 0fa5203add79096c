// Base64 and SHA-256 over a 32 MiB buffer, the size of a large upload or a
// flattened export's page images. Prints MiB/s for each; run by hand:
//   build/bench/base/bench_base
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/base64.hpp"
#include "platform/base/sha256.hpp"

namespace {

template <class F>
double mib_per_s(std::size_t bytes, int rounds, F&& body) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) body();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return static_cast<double>(bytes) * rounds / (1024.0 * 1024.0) / took.count();
}

}  // namespace

int main() {
  constexpr std::size_t SIZE = 32u << 20;
  std::vector<std::uint8_t> data(SIZE);
  std::uint32_t x = 2463534242u;
  for (auto& b : data) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  std::string encoded;
  const double enc = mib_per_s(SIZE, 5, [&] { encoded = tarnel::base64_encode(data); });
  std::size_t decoded_size = 0;
  const double dec = mib_per_s(SIZE, 5, [&] {
    auto r = tarnel::base64_decode(encoded);
    decoded_size = r.ok() ? r->size() : 0;
  });
  const double sha = mib_per_s(SIZE, 5, [&] { (void)tarnel::sha256_hex(data); });
  std::printf("base64 encode: %.0f MiB/s of input\n", enc);
  std::printf("base64 decode: %.0f MiB/s of output (%s)\n", dec, decoded_size == SIZE ? "ok" : "MISMATCH");
  std::printf("sha256:        %.0f MiB/s\n", sha);
  return decoded_size == SIZE ? 0 : 1;
}
