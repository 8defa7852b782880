// The monitors of the X screen and pictures of them.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "platform/png_codec.hpp"

namespace qbk::platform {

struct screen_monitor {
  // The monitor's RandR name atom: stable while the X server runs, and what
  // capture_screen_monitor is given back. 0 for the whole-screen fallback.
  std::uint32_t id = 0;
  int x = 0;  // physical pixels, in the root window
  int y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
};

// any thread (a connection of its own per call). The RandR monitors in the
// server's order; when the server has no RandR monitors, one entry for the
// whole screen (marked primary). Fails when the display cannot be opened.
result<std::vector<screen_monitor>> list_screen_monitors();

// any thread. The monitor's area of the root window as RGBA (alpha 255),
// clipped to the screen. Fails with the X error or when nothing of the area
// is on the screen.
result<rgba_image> capture_screen_monitor(const screen_monitor& monitor);

}  // namespace qbk::platform
