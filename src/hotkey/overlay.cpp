/*
 * Works out the overlay's size and top-left corner from monitor data alone, touching no window.
 * overlay_position turns logical lengths into physical pixels through scaled_length, using the
 * chosen monitor's scale.
 */
#include "hotkey/overlay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qbk::hotkey {

int scaled_length(int logical, double scale) {
  double v = static_cast<double>(logical) * scale;
  // Tested first because NaN fails both range checks below, and casting it to int is undefined.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<int>(std::trunc(v));
}

overlay_size overlay_size_at(double text_scale) {
  if (!(text_scale > 1.0)) return {};  // also NaN
  text_scale = std::min(text_scale, 4.0);
  return {static_cast<int>(std::ceil(overlay_width * text_scale)),
          static_cast<int>(std::ceil(overlay_height * text_scale))};
}

std::optional<point> overlay_position(const std::vector<platform::monitor>& monitors,
                                      const std::optional<platform::monitor>& fallback, overlay_size size) {
  std::optional<platform::monitor> m;
  for (const auto& mon : monitors) {
    if (mon.primary) {
      m = mon;
      break;
    }
  }
  if (!m) m = fallback;
  if (!m) return std::nullopt;
  // On a 1920 x 1080 monitor at 0,0 with scale 1.5, 216 x 52 gives w 324, h 78 and margin 120, so
  // the corner is x = 960 - 162 = 798 and y = 1080 - 78 - 120 = 882.
  int w = scaled_length(size.width, m->scale);
  int h = scaled_length(size.height, m->scale);
  int margin = scaled_length(overlay_bottom_margin, m->scale);
  // 64-bit so a monitor near the edge of the 32-bit range cannot overflow.
  long long x = static_cast<long long>(m->geometry.x) + m->geometry.width / 2 - w / 2;
  long long y = static_cast<long long>(m->geometry.y) + m->geometry.height - h - margin;
  return point{static_cast<int>(x), static_cast<int>(y)};
}

}  // namespace qbk::hotkey
