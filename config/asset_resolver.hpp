// The serving rules of the application's local origin, shared by every
// backend that serves the embedded UI (the window's custom scheme and the
// loopback host).
//
//   1. Query and fragment are ignored. The path loses one trailing "/", is
//      percent-decoded (invalid UTF-8 replaced), and loses one leading "/";
//      an empty path becomes "index.html".
//   2. The key is the path's components (split at "/" or "\", empty and "."
//      components dropped) joined with "/" behind a leading "/".
//   3. First hit wins: the key; key + ".html"; key + "/index.html";
//      "/index.html". Only table entries are ever served, so ".." cannot
//      leave the table.
//   4. The content type comes from the requested path, also when a fallback
//      was served (see asset_content_type).
#pragma once

#include <string>
#include <string_view>

#include "asset_table.hpp"

namespace tarnel {

// Rule 1: the decoded path without its leading "/" ("index.html" for "").
std::string asset_request_path(std::string_view uri_path);

// Rule 2 over the output of asset_request_path.
std::string asset_key_of(std::string_view path);

// ".svg" gives "image/svg+xml"; otherwise the content is examined (PDF,
// PNG, JPEG, GIF, WebP, WebAssembly, WOFF, HTML documents), and when that
// gives nothing the extension decides; an unknown extension gives
// "text/html", a path without "." "application/octet-stream".
std::string asset_content_type(std::string_view path, std::string_view content);

struct ServedAsset {
  int status = 200;           // 200, or 404 when nothing (not even the page) exists
  std::string key;            // the key served
  std::string content_type;
  std::string body;           // the file, or the error text for 404
};

// Resolves and decompresses one request ("/assets/x.js?v=1").
ServedAsset serve_asset(const AssetTable& table, std::string_view uri_path);

// The policy every served file carries (workers read it from their own
// response): only the application's own origin, images also from data: and
// blob:, no remote connections.
std::string_view content_security_policy();

}  // namespace tarnel
