// The application context: everything fixed at build time that the webview
// framework needs to open the application (package data, the one window
// "main", the permission set, the embedded assets, the default icon).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "acl.hpp"
#include "asset_table.hpp"
#include "platform/base/result.hpp"

namespace tarnel {

inline constexpr const char* APP_IDENTIFIER_TEXT = "com.tarnel.app";

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};
// "MAJOR.MINOR.PATCH[-pre][+build]", numbers without leading zeros.
Result<SemVer> semver_parse(std::string_view text);

struct Url {
  std::string scheme, host, path;
  std::optional<std::uint16_t> port;
};
// An absolute "scheme://host[:port][/path]" URL.
Result<Url> url_parse(std::string_view text);

struct PackageData {
  std::string display_name, authors, description, package_name;
  SemVer version;
};

struct WindowConfig {
  std::string label, url, title;
  int width = 0, height = 0, min_width = 0, min_height = 0;
  bool create = true, drag_drop_enabled = true, incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true;
};

struct AppConfig {
  std::string product_name, version, identifier;
  std::vector<WindowConfig> windows;
  Url dev_url;                  // only a development build would load from it
  std::string frontend_dist;    // the embedded folder, not a URL
  std::vector<std::string> bundle_icons;
};

// 32 x 32 RGBA, rows from the top, viewed in place in read-only data.
struct IconView {
  std::span<const std::uint8_t> rgba;
  int width = 0, height = 0;
};
IconView default_window_icon();

struct Context {
  AppConfig config;
  PackageData package;
  ResolvedAcl acl;
  AssetTable assets;
  IconView default_icon;
};

// Built once, on the start-up thread. Fails only when a literal does not
// parse (the version text, the development-server address).
Result<Context> build_app_context(AssetTable assets);

}  // namespace tarnel
