// The sign-in hint: made on first use, placed on the monitor under the
// pointer, parked when hidden.
#include <optional>

#include <fmt/format.h>

#include "bridge/windows.hpp"
#include "common/log.hpp"
#include "platform/windows.hpp"
#include "shell/placement.hpp"
#include "shell/shell.hpp"

namespace qbk::shell {
using nlohmann::json;

result<json> place_oauth_hint_window() {
  common::log_line("[oauth-hint] show_oauth_hint_window called");
  // Made the first time it is needed; placed and shown below either way.
  if (auto made = ensure_oauth_hint_window(); !made) {
    common::log_line(fmt::format("[oauth-hint] window not made: {}", made.error().describe()));
    return fail("shell", "oauth hint window not found");
  }
  std::optional<point> cursor;
  if (auto c = platform::cursor_position()) cursor = point{c->first, c->second};
  auto list = platform::monitors();
  std::optional<platform::monitor> chosen;
  if (cursor) chosen = monitor_containing(list, *cursor);
  if (!chosen) chosen = platform::window_monitor(bridge::oauth_hint_window);
  point at{200, 80};
  if (chosen) {
    const auto& g = chosen->geometry;
    common::log_line(fmt::format("[oauth-hint] positioning on monitor at ({}, {}), size {}x{}, scale {}", g.x, g.y,
                                 g.width, g.height, chosen->scale));
    at = oauth_hint_position(*chosen);
  }
  platform::window_move_physical(bridge::oauth_hint_window, at.x, at.y);
  platform::window_show(bridge::oauth_hint_window, false);
  return json(nullptr);
}

result<json> park_oauth_hint_window() {
  // Never made: nothing to hide, as for a hint that is hidden.
  if (!platform::window_exists(bridge::oauth_hint_window)) return json(nullptr);
  platform::window_hide(bridge::oauth_hint_window);
  platform::window_move(bridge::oauth_hint_window, bridge::parked_x, bridge::parked_y);
  return json(nullptr);
}

}  // namespace qbk::shell
