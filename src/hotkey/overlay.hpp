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

struct overlay_size {
  int width = overlay_width;  // logical pixels
  int height = overlay_height;
  bool operator==(const overlay_size&) const = default;
};

// any thread. The overlay window's size at a text scale (platform::text_scale):
// the web view zooms its page by that scale, so the pill, laid out for 216 x 52,
// fits only in a window grown alike (rounded up). 216 x 52 at 1 and below (a
// smaller pill still fits); the scale counts up to 4 (NaN counts as 1).
overlay_size overlay_size_at(double text_scale);

// any thread. Top-left corner (physical pixels) of an overlay of that size:
// centred on the full area of the primary monitor, its bottom edge 80 logical
// pixels above the monitor's bottom. Without a primary monitor, `fallback`
// (the monitor the overlay is on) is used; with neither, nullopt (the overlay
// stays put).
std::optional<point> overlay_position(const std::vector<platform::monitor>& monitors,
                                      const std::optional<platform::monitor>& fallback, overlay_size size = {});

// x * scale truncated toward zero into a signed 32-bit value (saturating; NaN -> 0).
int scaled_length(int logical, double scale);

// The shell's side of the overlay, as the hotkey system uses it. Each runs on
// the ui thread; the hotkey system posts them there.
struct overlay_ops {
  // Size by overlay_size_at, place by overlay_position, keep above, show without focus.
  std::function<void()> show_and_place;
  std::function<bool()> is_visible;
  std::function<bool()> exists;
  // Hides the overlay after delay_ms (the shell's delayed hide, which spares
  // an overlay a newer dictation showed meanwhile). Returns at once.
  std::function<void(std::uint64_t delay_ms)> hide_after;
  std::function<bool()> main_hidden;  // `main` exists and is not visible
};

}  // namespace qbk::hotkey
