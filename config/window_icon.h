#pragma once
#include <cstdint>
#include <vector>

namespace velmo::config {

// The default window icon: 16 x 16 RGBA (1,024 bytes).
std::vector<std::uint8_t> window_icon_rgba();

}  // namespace velmo::config
