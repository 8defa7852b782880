/*
 * Picks a monitor and turns its geometry and scale into a window position. Sums are made in 64
 * bits and saturated on the way back to int, so extreme geometry clamps instead of wrapping.
 */
#include "shell/placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qbk::shell {

int to_i32(double v) {
  if (std::isnan(v)) return 0;
  // Converting an out-of-range double to int is undefined, so both bounds return before the cast.
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int>(std::trunc(v));
}

std::optional<platform::monitor> monitor_containing(const std::vector<platform::monitor>& list, point p) {
  for (const auto& m : list) {
    const auto& g = m.geometry;
    // 64-bit sums: a monitor near the 32-bit edge must not wrap.
    if (g.x <= p.x && static_cast<int64_t>(p.x) < static_cast<int64_t>(g.x) + g.width && g.y <= p.y &&
        static_cast<int64_t>(p.y) < static_cast<int64_t>(g.y) + g.height) {
      return m;
    }
  }
  return std::nullopt;
}

point oauth_hint_position(const platform::monitor& m) {
  const auto& g = m.geometry;
  const double s = m.scale;
  const int margin = to_i32(20.0 * s);
  const int ww = to_i32(320.0 * s);
  const int wh = to_i32(420.0 * s);
  const int top = to_i32(0.08 * g.height);
  const int64_t x = static_cast<int64_t>(g.x) + g.width - ww - margin;
  const int64_t lowest = static_cast<int64_t>(g.height) - wh - margin;
  // At 1920x1080, origin 0,0 and scale 1, lowest is 640 and top 86, giving (1580, 86). The outer
  // max lets the top margin win on a short monitor: height 400 makes lowest -40, so y is 20.
  const int64_t y = static_cast<int64_t>(g.y) + std::max<int64_t>(margin, std::min<int64_t>(lowest, top));
  return {to_i32(static_cast<double>(x)), to_i32(static_cast<double>(y))};
}

point choose_oauth_hint_position(std::optional<point> cursor, const std::vector<platform::monitor>& list,
                                 std::optional<platform::monitor> current) {
  std::optional<platform::monitor> chosen;
  if (cursor) chosen = monitor_containing(list, *cursor);
  // Also reached when the cursor is known but lies on no listed monitor.
  if (!chosen) chosen = current;
  if (!chosen) return {200, 80};
  return oauth_hint_position(*chosen);
}

}  // namespace qbk::shell
