/*
 * Checks serve_asset, which maps a request path to an entry of an AssetTable and returns status,
 * key, content type and body. The request is cut at "?" or "#", percent-decoded, and has its
 * backslashes and repeated slashes normalised. It is then tried as written, with ".html" added,
 * and as a folder's index.html. A path that finds nothing is answered with "/index.html" and
 * status 200; 404 comes only when the table has no page. The Fixture builds small tables from
 * in-memory files through real Brotli compression.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/asset_resolver.hpp"

namespace tarnel {
namespace {

// Holds the compressed copies that the AssetEntry pointers refer to, so a Fixture must outlive
// every table taken from it.
struct Fixture {
  struct Owned {
    std::string key, compressed;
    std::size_t size;
  };
  std::vector<Owned> owned;
  std::vector<AssetEntry> entries;

  explicit Fixture(std::vector<std::pair<std::string, std::string>> files) {
    // Sorting by key keeps the table in the order that exact lookup expects.
    std::sort(files.begin(), files.end());
    for (auto& [key, bytes] : files) owned.push_back({key, *brotli_compress(bytes), bytes.size()});
    // Entries are built only after owned is complete. Growing owned later would move the strings
    // and leave these data pointers dangling.
    for (const Owned& o : owned)
      entries.push_back({o.key, reinterpret_cast<const std::uint8_t*>(o.compressed.data()),
                         o.compressed.size(), o.size});
  }
  // The second member, left empty, is the list of script hashes.
  AssetTable table() const { return AssetTable{entries, {}}; }
};

const std::string PAGE = "<!doctype html>\n<html lang=\"en\"><div id=\"root\"></div></html>\n";

// The pdfjs files hold bytes such as "<html>", so the types expected for them can come only from
// the extension.
Fixture app_files() {
  return Fixture({{"/index.html", PAGE},
                  {"/assets/x.js", "export {};"},
                  {"/assets/index-a.css", "body{}"},
                  {"/pdf.worker.min.mjs", "self.onmessage=null;"},
                  {"/example.pdf", "%PDF-1.7\n..."},
                  {"/about.html", "<!DOCTYPE html><p>about</p>"},
                  {"/docs/index.html", "<html>docs</html>"},
                  {"/data.foo", "plain bytes"},
                  {"/LICENSE", "plain bytes"},
                  {"/notes.txt", "hello"},
                  {"/pdfjs/cmaps/UniJIS-UCS2-H.bcmap", std::string("\x02\x00<html>", 8)},
                  {"/pdfjs/standard_fonts/FoxitSans.pfb", "\x80\x01 %!PS-AdobeFont"},
                  {"/pdfjs/standard_fonts/LiberationSans-Regular.ttf", std::string("\x00\x01\x00\x00", 4)},
                  {"/pdfjs/wasm/openjpeg.wasm", std::string("\0asm\x01\0\0\0", 8)}});
}

TEST(AssetResolver, ServesByTheRulesOfTheLocalOrigin) {
  Fixture f = app_files();
  struct Case {
    const char* request;
    const char* key;
    const char* type;
  };
  // The content type follows the requested extension even on fallback: "/missing.svg" returns the
  // page's bytes as image/svg+xml. The unknown extension ".foo" is served as text/html, while
  // "/LICENSE", which has no extension, is application/octet-stream.
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html?x=1", "/index.html", "text/html"},
      {"/index.html#top", "/index.html", "text/html"},
      {"/history", "/index.html", "text/html"},
      {"/history/", "/index.html", "text/html"},
      {"/missing.svg", "/index.html", "image/svg+xml"},
      {"/assets/x.js", "/assets/x.js", "text/javascript"},
      {"/assets\\x.js", "/assets/x.js", "text/javascript"},
      {"//assets//x.js", "/assets/x.js", "text/javascript"},
      {"/assets/%78.js", "/assets/x.js", "text/javascript"},
      {"/assets/index-a.css", "/assets/index-a.css", "text/css"},
      {"/pdf.worker.min.mjs", "/pdf.worker.min.mjs", "text/javascript"},
      {"/example.pdf", "/example.pdf", "application/pdf"},
      {"/about", "/about.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/data.foo", "/data.foo", "text/html"},
      {"/LICENSE", "/LICENSE", "application/octet-stream"},
      {"/notes.txt", "/notes.txt", "text/plain"},
      {"/pdfjs/cmaps/UniJIS-UCS2-H.bcmap", "/pdfjs/cmaps/UniJIS-UCS2-H.bcmap", "application/octet-stream"},
      {"/pdfjs/standard_fonts/FoxitSans.pfb", "/pdfjs/standard_fonts/FoxitSans.pfb", "application/octet-stream"},
      {"/pdfjs/standard_fonts/LiberationSans-Regular.ttf", "/pdfjs/standard_fonts/LiberationSans-Regular.ttf", "font/ttf"},
      {"/pdfjs/wasm/openjpeg.wasm", "/pdfjs/wasm/openjpeg.wasm", "application/wasm"},
      // Only table entries are ever served: ".." finds nothing and falls
      // back to the page.
      {"/../../etc/passwd", "/index.html", "text/html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html"},
      {"/..%5c..%5cetc%5cpasswd", "/index.html", "text/html"},
      // A broken escape stays as written and finds nothing.
      {"/assets/%zz.js", "/index.html", "text/html"},
      {"/assets/%7", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    ServedAsset s = serve_asset(f.table(), c.request);
    SCOPED_TRACE(c.request);
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.key, c.key);
    EXPECT_EQ(s.content_type, c.type);
  }
  // The fallback body is the page itself, decompressed.
  EXPECT_EQ(serve_asset(f.table(), "/history").body, PAGE);
}

TEST(AssetResolver, DecodesPathsAndReplacesInvalidUtf8) {
  // The leading slash and the query are dropped before decoding, so the broken "%zz" in the query
  // has no effect.
  EXPECT_EQ(asset_request_path("/a%20b/c.js?q=%zz"), "a b/c.js");
  // The lone byte 0xFF is not valid UTF-8 and becomes U+FFFD, encoded as EF BF BD. The valid pair
  // C3 A9 is kept, and a trailing "%" without digits stays as written.
  EXPECT_EQ(asset_request_path("/%ff.txt"), "\xEF\xBF\xBD.txt");
  EXPECT_EQ(asset_request_path("/%C3%A9"), "\xC3\xA9");
  EXPECT_EQ(asset_request_path("/100%"), "100%");
  // Backslashes become slashes, "." segments are dropped, and a single leading slash is added.
  EXPECT_EQ(asset_key_of("a\\b/./c"), "/a/b/c");
}

TEST(AssetResolver, NoPageAtAllIsARealNotFound) {
  Fixture f(std::vector<std::pair<std::string, std::string>>{{"/assets/x.js", "x"}});
  ServedAsset s = serve_asset(f.table(), "/nothing/here");
  EXPECT_EQ(s.status, 404);
  // The message quotes the decoded path without its leading slash.
  EXPECT_EQ(s.body, "asset not found: nothing/here");
}

// An entry that exists but fails to decompress gives 404 instead of the page, while the page
// itself still serves.
TEST(AssetResolver, DamagedEntryIsNotReplacedByThePage) {
  Fixture f({{"/index.html", PAGE}, {"/a.js", "export {};"}});
  f.entries[0].size += 1;  // "/a.js" sorts first; its recorded size no longer matches
  EXPECT_EQ(serve_asset(f.table(), "/a.js").status, 404);
  EXPECT_EQ(serve_asset(f.table(), "/").status, 200);
}

// The policy allows only the own origin, plus data: and blob: for images. It names no http or
// https source and has no 'unsafe-inline'.
TEST(AssetResolver, PolicyKeepsEverythingOnTheOwnOrigin) {
  std::string csp(content_security_policy());
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  EXPECT_NE(csp.find("connect-src 'self'"), std::string::npos);
  EXPECT_NE(csp.find("img-src 'self' data: blob:"), std::string::npos);
  EXPECT_EQ(csp.find("http"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos);
}

}  // namespace
}  // namespace tarnel
