#include <array>

#include "context.hpp"

namespace tarnel {
namespace {

// A dark rounded tile with a light bar across it: the document being
// redacted. Computed at compile time into read-only data.
constexpr std::array<std::uint8_t, 32 * 32 * 4> make_icon() {
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      std::uint8_t* p = px.data() + (y * 32 + x) * 4;
      int dx = x < 4 ? 4 - x : (x > 27 ? x - 27 : 0);
      int dy = y < 4 ? 4 - y : (y > 27 ? y - 27 : 0);
      bool inside = dx * dx + dy * dy <= 16;
      if (!inside) continue;
      bool page = x >= 9 && x <= 22 && y >= 6 && y <= 25;
      bool bar = page && y >= 13 && y <= 16 && x >= 11 && x <= 20;
      if (bar) {
        p[0] = 15, p[1] = 27, p[2] = 45;
      } else if (page) {
        p[0] = 249, p[1] = 250, p[2] = 251;
      } else {
        p[0] = 37, p[1] = 99, p[2] = 235;
      }
      p[3] = 255;
    }
  }
  return px;
}

constexpr std::array<std::uint8_t, 32 * 32 * 4> ICON = make_icon();

}  // namespace

IconView default_window_icon() { return IconView{ICON, 32, 32}; }

}  // namespace tarnel
