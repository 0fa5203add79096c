/*
 * Checks the asset table generated from the fixture_ui folder against the folder itself. Every
 * regular file appears under its "/"-prefixed relative path, records its original size and
 * decompresses to the same bytes. Entries are strictly sorted by key, and script_hashes holds one
 * CSP hash per .js or .mjs entry, in table order. Brotli decompression is also checked to refuse a
 * wrong expected size or truncated input.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/asset_table.hpp"
#include "platform/base/base64.hpp"
#include "platform/base/sha256.hpp"

namespace tarnel {
AssetTable fixture_asset_table();  // generated from tests/config/fixture_ui
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Turns the hex digest back into raw bytes two digits at a time, so "ab" becomes byte 0xAB. It
// then base64-encodes them into the quoted 'sha256-...' source form that a Content-Security-Policy
// uses.
std::string csp_hash(const std::string& bytes) {
  std::string hex = *sha256_hex(bytes), raw;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return "'sha256-" + base64_encode(raw) + "'";
}

TEST(AssetGenerator, EveryFileOfTheFolderRoundTripsThroughBrotli) {
  const fs::path dir = fs::path(TARNEL_SOURCE_DIR) / "tests/config/fixture_ui";
  AssetTable table = fixture_asset_table();
  std::vector<std::string> keys, expected_hashes;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    // generic_string gives forward slashes on every platform, so a nested file becomes a key such
    // as "/assets/x.js".
    std::string key = "/" + fs::relative(e.path(), dir).generic_string();
    keys.push_back(key);
    std::string bytes = read(e.path());
    SCOPED_TRACE(key);
    const AssetEntry* entry = asset_find(table, key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->size, bytes.size());
    std::optional<std::string> got = asset_get(table, key);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, bytes);
  }
  // Equal counts, together with every file being found, rule out extra entries in the table.
  EXPECT_EQ(keys.size(), table.entries.size());
  // Sorted, so exact lookup works; script hashes in table order.
  for (std::size_t i = 1; i < table.entries.size(); ++i)
    EXPECT_LT(table.entries[i - 1].key, table.entries[i].key);
  for (const AssetEntry& e : table.entries) {
    std::string k(e.key);
    if (k.ends_with(".js") || k.ends_with(".mjs")) expected_hashes.push_back(csp_hash(*asset_get(table, k)));
  }
  ASSERT_EQ(table.script_hashes.size(), expected_hashes.size());
  for (std::size_t i = 0; i < expected_hashes.size(); ++i)
    EXPECT_EQ(table.script_hashes[i], expected_hashes[i]);
  // Lookup is exact: no extension is added, and the leading slash is required.
  EXPECT_FALSE(asset_get(table, "/index").has_value());
  EXPECT_FALSE(asset_get(table, "index.html").has_value());
}

TEST(AssetGenerator, CorruptDataIsRefused) {
  // The input is 1004 bytes. Decompression succeeds only when the expected size matches exactly,
  // so one byte less is refused, and so is half of the compressed stream.
  std::string packed = *brotli_compress(std::string(1000, 'a') + "tail");
  const auto* p = reinterpret_cast<const std::uint8_t*>(packed.data());
  EXPECT_TRUE(brotli_decompress(p, packed.size(), 1004).has_value());
  EXPECT_FALSE(brotli_decompress(p, packed.size(), 1003).has_value());
  EXPECT_FALSE(brotli_decompress(p, packed.size() / 2, 1004).has_value());
}

}  // namespace
}  // namespace tarnel
