#include "shell/tray_glyph.h"

#include <algorithm>
#include <cmath>

namespace velmo::shell {
namespace {

struct Point {
  double x;
  double y;
};

// The glyph is a "v" of two strokes meeting at the bottom.
constexpr Point kStrokes[][2] = {{{9.0, 10.0}, {22.0, 34.0}}, {{22.0, 34.0}, {35.0, 10.0}}};
constexpr double kStrokeHalfWidth = 3.5;

double distance_to_segment(Point p, Point a, Point b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double along = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(p.x - (a.x + along * dx), p.y - (a.y + along * dy));
}

// Coverage of the pixel centred on p, with a one-pixel soft edge.
std::uint8_t coverage(Point p) {
  double nearest = 1e9;
  for (const auto& stroke : kStrokes) nearest = std::min(nearest, distance_to_segment(p, stroke[0], stroke[1]));
  const double alpha = std::clamp(kStrokeHalfWidth + 0.5 - nearest, 0.0, 1.0);
  return static_cast<std::uint8_t>(std::lround(alpha * 255.0));
}

}  // namespace

std::vector<std::uint8_t> tray_glyph_rgba() {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(kTrayGlyphSize * kTrayGlyphSize * 4);
  for (int y = 0; y < kTrayGlyphSize; ++y) {
    for (int x = 0; x < kTrayGlyphSize; ++x) {
      rgba.insert(rgba.end(), {255, 255, 255, coverage({x + 0.5, y + 0.5})});
    }
  }
  return rgba;
}

}  // namespace velmo::shell
