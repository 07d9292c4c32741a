#include "config/window_icon.h"

#include <cstdlib>

namespace velmo::config {

std::vector<std::uint8_t> window_icon_rgba() {
  // A white "V" on the brand's dark square.
  constexpr int kSize = 16;
  std::vector<std::uint8_t> pixels(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const int arm = 3 + y / 3;  // the V's arms close in towards the bottom
      const bool stroke = y >= 3 && y <= 12 && (std::abs(x - arm) <= 1 || std::abs(x - (kSize - 1 - arm)) <= 1);
      std::uint8_t* p = &pixels[(y * kSize + x) * 4];
      p[0] = stroke ? 255 : 0x1a;
      p[1] = stroke ? 255 : 0x1b;
      p[2] = stroke ? 255 : 0x26;
      p[3] = 255;
    }
  }
  return pixels;
}

}  // namespace velmo::config
