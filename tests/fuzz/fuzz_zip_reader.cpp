// Any bytes as an archive: open, look up, open and read every entry. The
// limits are small so that a bomb shows up as an error, not as memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/zip/zip_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto zip = tarnel::ZipReader::open(
      bytes, tarnel::ZipLimits{.max_entries = 64, .max_entry_size = 1 << 20, .max_total_size = 4 << 20});
  if (!zip) return 0;
  (void)zip->locate("word/document.xml");
  for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
    if (!zip->open_entry(i)) continue;
    auto read = zip->read(i);
    if (read && read->size() > (1u << 20)) __builtin_trap();  // the cap must hold
  }
  return 0;
}
