// The recording overlay: where it goes and how it is shown at the start of a
// hold, and its state changes on the front-end's request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows.hpp"

namespace qbk::hotkey {

inline constexpr int overlay_width = 216;   // logical pixels
inline constexpr int overlay_height = 52;
inline constexpr int overlay_bottom_margin = 80;

struct point {
  int x = 0;
  int y = 0;
  bool operator==(const point&) const = default;
};

// any thread. Top-left corner (physical pixels) of the overlay: centred on the
// full area of the primary monitor, its bottom edge 80 logical pixels above the
// monitor's bottom. Without a primary monitor, `fallback` (the monitor the
// overlay is on) is used; with neither, nullopt (the overlay stays put).
std::optional<point> overlay_position(const std::vector<platform::monitor>& monitors,
                                      const std::optional<platform::monitor>& fallback);

// x * scale truncated toward zero into a signed 32-bit value (saturating; NaN -> 0).
int scaled_length(int logical, double scale);

// The shell's side of the overlay, as the hotkey system uses it. Each runs on
// the ui thread; the hotkey system posts them there.
struct overlay_ops {
  std::function<void()> show_and_place;   // place by overlay_position, keep above, show without focus
  std::function<bool()> is_visible;
  std::function<bool()> exists;
  // Hides the overlay after delay_ms (the shell's delayed hide, which spares
  // an overlay a newer dictation showed meanwhile). Returns at once.
  std::function<void(std::uint64_t delay_ms)> hide_after;
  std::function<bool()> main_hidden;  // `main` exists and is not visible
};

// The real window operations through platform/windows.hpp (label "overlay").
overlay_ops shell_overlay_ops();

}  // namespace qbk::hotkey
