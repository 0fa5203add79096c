// The embedded user interface on the loopback host, by the same serving
// rules as the window (config/asset_resolver.hpp).
#pragma once

#include "config/asset_resolver.hpp"
#include "config/embedded_assets.hpp"
#include "platform/headless/headless_host.hpp"

namespace tarnel {

inline void install_headless_assets(HeadlessOptions& options) {
  options.serve_asset = [table = embedded_asset_table()](const std::string& path, HeadlessAsset& asset) {
    ServedAsset served = serve_asset(table, path);
    if (served.status != 200) return false;
    asset.body = std::move(served.body);
    asset.content_type = std::move(served.content_type);
    return true;
  };
}

}  // namespace tarnel
