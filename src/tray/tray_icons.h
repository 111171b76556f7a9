#pragma once
// The tray's built-in icons: four kinds in 16, 20, 24 and 32 pixels, PNG files compiled in
// (tools/gen_tray_icons), decoded when shown.
#include <cstdint>
#include <span>
#include <vector>

namespace vorn::tray {

struct IconImage {
  int kind = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // 8-bit RGBA rows, top row first
};

// The built-in PNG of a kind (0-3) and size index (0-3).
std::span<const unsigned char> icon_png(int kind, int size_index);
// The image of the kind whose size is the first of 16, 20, 24, 32 at least the requested size, 32 above that;
// an image that cannot be decoded gives width 0.
IconImage icon_from_png(int kind, int requested_size);
// The notification-area image: the system's small-icon width, at least 16.
IconImage status_icon_image(int kind, int small_icon_width);

}  // namespace vorn::tray
