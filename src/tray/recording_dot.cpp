#include "tray/recording_dot.hpp"

#include <algorithm>
#include <cstdint>

namespace qbk::tray {

std::uint32_t recording_dot_radius(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return 0;
  const std::uint64_t m = std::min(width, height);
  std::uint64_t d = 3 * m / 8;
  if (d < 9) d = 8;
  return static_cast<std::uint32_t>(d / 2);
}

void paint_recording_dot(platform::rgba_image& image) {
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  if (w == 0 || h == 0) return;
  if (image.pixels.size() != static_cast<std::size_t>(w) * h * 4) return;

  const std::int64_t r = recording_dot_radius(w, h);
  // With r = 4 on a tiny image the centre can fall outside it (a 4 x 4 image);
  // signed coordinates keep the distance arithmetic right in that case.
  const std::int64_t cx = static_cast<std::int64_t>(w) - 1 - r;
  const std::int64_t cy = static_cast<std::int64_t>(h) - 1 - r;
  const std::int64_t inner = (r - 1) * (r - 1);

  // Only the disc's bounding box can change.
  const std::int64_t x0 = std::max<std::int64_t>(0, cx - r);
  const std::int64_t y0 = std::max<std::int64_t>(0, cy - r);
  for (std::int64_t y = y0; y < static_cast<std::int64_t>(h); ++y) {
    for (std::int64_t x = x0; x < static_cast<std::int64_t>(w); ++x) {
      const std::int64_t dx = x - cx;
      const std::int64_t dy = y - cy;
      const std::int64_t q = dx * dx + dy * dy;
      if (q > r * r) continue;
      std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4];
      const bool rim = q > inner;
      p[0] = rim ? 28 : 239;
      p[1] = rim ? 29 : 68;
      p[2] = rim ? 33 : 68;
      p[3] = 255;
    }
  }
}

}  // namespace qbk::tray
