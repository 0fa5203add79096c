/*
 * Looks up Brotli-compressed embedded assets by key and wraps one-shot Brotli compression and
 * decompression. asset_find binary-searches the table, asset_get adds decompression checked
 * against the entry's recorded size, and asset_csp_hashes copies the table's script hashes.
 */
#include "asset_table.hpp"

#include <algorithm>

#include <brotli/decode.h>
#include <brotli/encode.h>

namespace tarnel {

const AssetEntry* asset_find(const AssetTable& table, std::string_view key) {
  // lower_bound requires entries sorted ascending by key under string comparison; an unsorted
  // table makes lookups miss.
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == table.entries.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> asset_get(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = asset_find(table, key);
  // A missing key and a damaged entry both give nullopt; serve_asset tells them apart by calling
  // asset_find first.
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->compressed, entry->compressed_size, entry->size);
}

// The second argument is unused: every call returns all script hashes.
std::vector<std::string> asset_csp_hashes(const AssetTable& table, std::string_view) {
  return {table.script_hashes.begin(), table.script_hashes.end()};
}

std::optional<std::string> brotli_compress(std::string_view bytes, int quality) {
  // Sized to the library's worst-case bound plus slack, then cut to the bytes actually written;
  // nullopt when the encoder reports failure.
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  size_t out_size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return std::nullopt;
  out.resize(out_size);
  return out;
}

std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size,
                                             std::size_t expected_size) {
  std::string out(expected_size, '\0');
  size_t out_size = expected_size;
  // One extra byte of room would hide a longer stream; the exact size is
  // the check that the entry is whole.
  if (BrotliDecoderDecompress(size, data, &out_size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != expected_size)
    return std::nullopt;
  return out;
}

}  // namespace tarnel
