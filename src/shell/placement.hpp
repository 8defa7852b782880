// Where the sign-in hint window goes: pure arithmetic, any thread.
#pragma once

#include <optional>
#include <vector>

#include "platform/windows.hpp"

namespace qbk::shell {

struct point {
  int x = 0;
  int y = 0;
  bool operator==(const point&) const = default;
};

// Truncates toward zero into 32 bits; saturates out of range; NaN gives 0.
int to_i32(double v);

// The first monitor (in list order) whose rectangle holds the point; the right
// and bottom edges are outside.
std::optional<platform::monitor> monitor_containing(const std::vector<platform::monitor>& list, point p);

// Top right of the monitor, 8 % of its height down, kept one margin inside:
// margin 20 x scale, hint 320 x 420 x scale. Physical pixels.
point oauth_hint_position(const platform::monitor& m);

// The whole choice: the monitor under the cursor, else the hint's current
// monitor, else (200, 80).
point choose_oauth_hint_position(std::optional<point> cursor, const std::vector<platform::monitor>& list,
                                 std::optional<platform::monitor> current);

}  // namespace qbk::shell
