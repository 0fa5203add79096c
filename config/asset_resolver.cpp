/*
 * Turns a request path of the UI's local origin into an entry of the embedded asset table plus a
 * content type, and supplies the fixed security policy. serve_asset drives the flow:
 * asset_request_path strips query, fragment and slashes and percent-decodes, asset_key_of
 * normalises that into a table key, candidate keys are tried in order through asset_find and
 * asset_get, and asset_content_type chooses the type from the requested path and the decompressed
 * bytes.
 */
#include "asset_resolver.hpp"

#include <array>
#include <utility>

#include "platform/base/json_write.hpp"

namespace tarnel {
namespace {

// -1 marks a non-hex character, which makes percent_decode leave the '%' literal; both letter
// cases are accepted.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // i + 2 < size ensures both digits exist: "a%2Fb" becomes "a/b", while "50%" and "%zz" stay as
    // they are.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool starts_with(std::string_view s, std::string_view head) {
  return s.substr(0, head.size()) == head;
}

// Returns an empty view when no signature fits, which sends asset_content_type on to the
// extension.
std::string_view sniff(std::string_view c) {
  if (starts_with(c, "%PDF-")) return "application/pdf";
  if (starts_with(c, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(c, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with(c, "GIF87a") || starts_with(c, "GIF89a")) return "image/gif";
  if (c.size() >= 12 && starts_with(c, "RIFF") && c.substr(8, 4) == "WEBP") return "image/webp";
  if (starts_with(c, std::string_view("\0asm", 4))) return "application/wasm";
  if (starts_with(c, "wOFF")) return "font/woff";
  if (starts_with(c, "wOF2")) return "font/woff2";
  // An HTML document: optional byte-order mark and white space, then a
  // doctype or an <html> element, in any case.
  std::size_t i = starts_with(c, "\xef\xbb\xbf") ? 3 : 0;
  while (i < c.size() && (c[i] == ' ' || c[i] == '\t' || c[i] == '\r' || c[i] == '\n')) ++i;
  std::string head;
  // Lower-cases at most 14 characters, the length of "<!doctype html", so "  <!DOCTYPE HTML>" is
  // recognised.
  for (std::size_t j = i; j < c.size() && head.size() < 14; ++j)
    head.push_back(static_cast<char>(c[j] >= 'A' && c[j] <= 'Z' ? c[j] + 32 : c[j]));
  if (starts_with(head, "<!doctype html") || starts_with(head, "<html")) return "text/html";
  return {};
}

// Matched by exact, case-sensitive comparison with the text after the last dot of the file name;
// "svg" is absent because asset_content_type answers it first.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> EXTENSIONS{{
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"html", "text/html"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"ico", "image/vnd.microsoft.icon"},
    {"txt", "text/plain"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"wasm", "application/wasm"},
    {"woff2", "font/woff2"},
    {"pdf", "application/pdf"},
    // The PDF library's standard fonts and packed character maps: binary data
    // that must never be taken for a page.
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"pfb", "application/octet-stream"},
    {"bcmap", "application/octet-stream"},
}};

}  // namespace

// Example: "/docs/?x=1" is cut to "/docs/", loses its trailing slash and then its leading one,
// giving "docs"; "/" gives "index.html". Decoding runs after the cut, so "%3F" yields a literal
// '?' in the path.
std::string asset_request_path(std::string_view uri_path) {
  std::size_t cut = uri_path.find_first_of("?#");
  if (cut != std::string_view::npos) uri_path = uri_path.substr(0, cut);
  if (ends_with(uri_path, "/")) uri_path.remove_suffix(1);
  std::string path = utf8_lossy(percent_decode(uri_path));
  // Only one leading '/' goes here; further empty components, as in "//a", are dropped by
  // asset_key_of.
  if (starts_with(path, "/")) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  return path;
}

std::string asset_key_of(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // Using <= visits the piece after the last separator, or the whole text when there is none; e.g.
  // `a\./b//c` gives "/a/b/c", and ".." survives as an ordinary component.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    start = end + 1;
  }
  // A path made only of separators and dots maps to the root key "/".
  if (key.empty()) key = "/";
  return key;
}

std::string asset_content_type(std::string_view path, std::string_view content) {
  // Decided by name before the content is looked at.
  if (ends_with(path, ".svg")) return "image/svg+xml";
  std::string_view sniffed = sniff(content);
  // A recognised signature beats the extension, so a PNG named "x.txt" is served as "image/png".
  if (!sniffed.empty() && sniffed != "text/plain") return std::string(sniffed);
  std::size_t slash = path.find_last_of("/\\");
  // Only the last component is searched for a dot, so "v1.2/readme" has no extension and gets
  // "application/octet-stream".
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string_view ext = name.substr(dot + 1);
  for (const auto& [e, type] : EXTENSIONS)
    if (e == ext) return std::string(type);
  return "text/html";
}

ServedAsset serve_asset(const AssetTable& table, std::string_view uri_path) {
  std::string path = asset_request_path(uri_path);
  std::string key = asset_key_of(path);
  // Fallbacks in order, the last making any unknown path load the page: "/settings" tries
  // "/settings", "/settings.html", "/settings/index.html", then "/index.html".
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  ServedAsset served;
  for (const std::string& candidate : candidates) {
    if (!asset_find(table, candidate)) continue;
    std::optional<std::string> body = asset_get(table, candidate);
    if (!body) break;  // a damaged entry is reported, not replaced by the page
    served.key = candidate;
    // The type follows the requested path, not the candidate; "/settings" served from
    // "/index.html" has no extension, but HTML sniffing of the body still yields "text/html".
    served.content_type = asset_content_type(path, *body);
    served.body = std::move(*body);
    return served;
  }
  // Reached when no candidate exists, or the first present one fails to decompress.
  served.status = 404;
  served.content_type = "text/plain";
  served.body = "asset not found: " + path;
  return served;
}

// A string literal, so the returned view stays valid for the whole program.
std::string_view content_security_policy() {
  return "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; "
         "img-src 'self' data: blob:; font-src 'self' data:; worker-src 'self'; "
         "connect-src 'self'; object-src 'none'; frame-src 'none'; frame-ancestors 'none'; "
         "base-uri 'self'; form-action 'none'";
}

}  // namespace tarnel
