#include "tray/tray_icons.h"

#include <png.h>

#include <algorithm>

namespace vorn::tray {

namespace {
#include "tray/tray_icons.inc"
constexpr int kSizes[4] = {16, 20, 24, 32};
}  // namespace

std::span<const unsigned char> icon_png(int kind, int size_index) {
  return kTrayIconPngs[std::clamp(kind, 0, 3) * 4 + std::clamp(size_index, 0, 3)];
}

IconImage icon_from_png(int kind, int requested_size) {
  int index = 3;
  for (int i = 0; i < 4; ++i) {
    if (kSizes[i] >= requested_size) {
      index = i;
      break;
    }
  }
  IconImage image;
  image.kind = std::clamp(kind, 0, 3);
  auto bytes = icon_png(image.kind, index);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return image;
  png.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return image;
  }
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgba = std::move(pixels);
  return image;
}

IconImage status_icon_image(int kind, int small_icon_width) { return icon_from_png(kind, std::max(16, small_icon_width)); }

}  // namespace vorn::tray
