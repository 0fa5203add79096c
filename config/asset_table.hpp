// The table of embedded web assets: each file compressed with Brotli on its
// own, keyed by its path below the UI's build folder ("/index.html",
// "/assets/index-x.js"), decompressed only when asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

struct AssetEntry {
  std::string_view key;             // "/" + path, separators "/"
  const std::uint8_t* compressed;   // read-only program data
  std::size_t compressed_size;
  std::size_t size;                 // bytes once decompressed
};

// A read-only view over entries sorted by key (byte order), plus the
// content-security hashes of the script files ("'sha256-...'", table order).
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> script_hashes;
};

// The entry whose key equals `key` exactly, or null.
const AssetEntry* asset_find(const AssetTable& table, std::string_view key);

// The whole file, decompressed into a new buffer; nothing when no key
// matches or the stored data does not decompress to the recorded size.
std::optional<std::string> asset_get(const AssetTable& table, std::string_view key);

// The content-security hashes of a page: the global script hashes (pages
// carry no inline scripts or styles of their own).
std::vector<std::string> asset_csp_hashes(const AssetTable& table, std::string_view page_key);

// Brotli, for the generator and for tests.
std::optional<std::string> brotli_compress(std::string_view bytes, int quality = 11);
std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size,
                                             std::size_t expected_size);

}  // namespace tarnel
