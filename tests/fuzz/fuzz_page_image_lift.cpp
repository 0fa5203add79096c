// Any bytes as a flattened export's arguments: where the lift answers, it
// must read as the JSON reader's own walk does (value, images, refusals).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "tests/lib/page_images_reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why = tarnel::testing::lift_disagreement(text);
  if (!why.empty()) {
    std::fprintf(stderr, "lift disagrees: %s\n", why.c_str());
    __builtin_trap();
  }
  return 0;
}
