// What the window framework needs of the application, handed in whole by
// the application's context: the one window, the package names, the icon,
// the embedded assets and the permission check. The framework keeps no
// knowledge of where these come from.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"

namespace tarnel {

// Who is calling.
struct CallOrigin {
  std::string window_label;
  std::string webview_label;
  bool local = false;       // the page is the application's own
  std::string url;          // the page's URL
};

// The plugin name of a "plugin:{name}|{command}" key ("" otherwise).
inline std::string_view plugin_of(std::string_view command) {
  if (command.substr(0, 7) != "plugin:") return {};
  std::string_view rest = command.substr(7);
  std::size_t bar = rest.find('|');
  return bar == std::string_view::npos ? std::string_view{} : rest.substr(0, bar);
}

struct ShellWindow {
  std::string label, url, title;
  int width = 0, height = 0, min_width = 0, min_height = 0;
  bool drag_drop_enabled = true, visible = true;
  bool resizable = true, decorations = true, closable = true;
};

// 32 x 32 RGBA, rows from the top, viewed in place in read-only data.
struct ShellIcon {
  std::span<const std::uint8_t> rgba;
  int width = 0, height = 0;
};

struct ShellAsset {
  int status = 200;  // 200, or 404 when nothing exists
  std::string content_type;
  std::string body;  // the file, or the error text for 404
};

// The permission check's answer for an admitted call.
struct CallAdmission {
  bool exempt = false;  // an application command: no check
  // The called plugin's scope as a URL check, when it has one (the opener:
  // whether a URL may be handed to the system).
  std::function<bool(std::string_view url)> opener_allows;
};

struct Shell {
  std::string identifier, version, display_name;
  std::optional<ShellWindow> window;  // the window "main"
  ShellIcon icon;
  // Resolves one request of the application's origin ("/assets/x.js?v=1").
  std::function<ShellAsset(std::string_view uri_path)> serve_asset;
  std::string content_security_policy;  // sent with every served file
  // Admits a call or answers the refusal text.
  std::function<Result<CallAdmission>(std::string_view command, const CallOrigin& origin)> admit;
  // Whether a link the user followed may go to the system's handler.
  std::function<bool(std::string_view url)> link_allowed;
};

}  // namespace tarnel
