// The UI's build folder as compiled into the program (generated at build
// time from ui/dist by config/tools/assetgen.cpp).
#pragma once

#include "asset_table.hpp"

namespace tarnel {

AssetTable embedded_asset_table();

}  // namespace tarnel
