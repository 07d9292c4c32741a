// The tray picture must stay a white glyph on transparency at the size the
// tray is given.
#include <gtest/gtest.h>

#include "shell/tray_glyph.h"

namespace velmo {
namespace {

TEST(TrayGlyph, IsAWhiteGlyphOnTransparency) {
  const std::vector<std::uint8_t> rgba = shell::tray_glyph_rgba();
  ASSERT_EQ(rgba.size(), 44u * 44u * 4u);
  int opaque = 0;
  int transparent = 0;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    const std::uint8_t alpha = rgba[i + 3];
    if (alpha > 0) {
      ASSERT_EQ(rgba[i], 255) << "pixel " << i / 4;
      ASSERT_EQ(rgba[i + 1], 255) << "pixel " << i / 4;
      ASSERT_EQ(rgba[i + 2], 255) << "pixel " << i / 4;
    }
    opaque += alpha == 255;
    transparent += alpha == 0;
  }
  EXPECT_GT(opaque, 100);
  EXPECT_GT(transparent, 44 * 44 / 2);
  for (size_t corner : {0u, 43u, 43u * 44u, 44u * 44u - 1u}) EXPECT_EQ(rgba[corner * 4 + 3], 0);
}

}  // namespace
}  // namespace velmo
