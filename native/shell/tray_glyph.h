#pragma once
// The tray icon's picture: a white glyph on a transparent background.
#include <cstdint>
#include <vector>

namespace velmo::shell {

inline constexpr int kTrayGlyphSize = 44;

// kTrayGlyphSize squared pixels of 8-bit RGBA, rows from the top.
std::vector<std::uint8_t> tray_glyph_rgba();

}  // namespace velmo::shell
