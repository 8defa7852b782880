// `main`: its saved size and place, and its resize by the pages.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "bridge/windows.hpp"
#include "common/log.hpp"
#include "platform/web_shell.hpp"
#include "platform/windows.hpp"
#include "shell/shell.hpp"
#include "shell/shell_internal.hpp"
#include "shell/user_files.hpp"

namespace qbk::shell {
using nlohmann::json;

// Clearing the flag first lets a geometry change after this write schedule another one. What is
// saved is the last normal rectangle plus the current maximized flag, so a maximized window keeps
// the size it returns to.
void save_window_state_now() {
  rt().state_save_pending = false;
  if (!rt().window_state_path || !rt().have_normal) return;
  window_state s = rt().last_normal;
  s.maximized = platform::window_is_maximized(bridge::main_window);
  if (auto r = write_window_state(*rt().window_state_path, s); !r) {
    common::log_line(fmt::format("[window] could not save the window state: {}", r.error().describe()));
  }
}

void on_geometry_changed(const std::string& label) {
  if (label != bridge::main_window) return;
  // A maximized, minimized or hidden window leaves last_normal alone; its rectangle is not one to
  // restore.
  if (platform::window_is_visible(bridge::main_window) && !platform::window_is_maximized(bridge::main_window) &&
      !platform::window_is_minimized(bridge::main_window)) {
    if (auto inner = platform::window_inner(bridge::main_window)) {
      rt().last_normal = {inner->x, inner->y, inner->width, inner->height, false, false};
      rt().have_normal = true;
    }
  }
  // Further changes within the 500 ms only update last_normal; the pending write reads it when it
  // runs, so it saves the newest place.
  if (rt().state_save_pending) return;
  rt().state_save_pending = true;
  // Moves come in bursts while the user drags: write once it settles.
  platform::run_after(500, save_window_state_now);
}

// Applies the saved state when its place is still on a monitor.
void apply_saved_state(bridge::window_spec& spec) {
  if (!rt().window_state_path) return;
  auto saved = read_window_state(*rt().window_state_path);
  if (!saved) return;
  int width = std::max(saved->width, spec.min_width.value_or(1));
  int height = std::max(saved->height, spec.min_height.value_or(1));
  bool on_screen = false;
  for (const auto& m : platform::monitors()) {
    const auto& g = m.geometry;
    // The point tested is the middle of the strip 16 pixels below the top edge. With x 1700 and
    // width 800, cx is 2100, which is off a lone monitor 1920 wide: the size is kept and the place
    // dropped.
    int cx = saved->x + width / 2, cy = saved->y + 16;
    if (cx >= g.x && cx < g.x + g.width && cy >= g.y && cy < g.y + g.height) on_screen = true;
  }
  spec.width = width;
  spec.height = height;
  if (on_screen) {
    spec.x = saved->x;
    spec.y = saved->y;
    spec.center = false;
  }
  rt().last_normal = {on_screen ? saved->x : 0, on_screen ? saved->y : 0, width, height, false, false};
  // Without a usable place, nothing is saved until a geometry change supplies one.
  rt().have_normal = on_screen;
  // Queued, since here the window's spec is still being filled in.
  if (saved->maximized) platform::run_after(0, [] { platform::window_maximize(bridge::main_window); });
}

result<json> resize_main_window(std::string_view state, double width, double height) {
  if (!platform::window_exists(bridge::main_window)) return fail("shell", "Main window not found");
  // The upper bound also keeps the rounded values within an int.
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 || width > 1e5 || height > 1e5) {
    return fail("shell", fmt::format("set_min_size failed: invalid size {}x{}", width, height));
  }
  int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
  // The minimum changes before the size, so that shrinking below the old minimum is not held back
  // by it.
  platform::window_set_min_size(bridge::main_window, w, h);
  platform::window_resize(bridge::main_window, w, h);
  platform::window_center(bridge::main_window);
  auto describe = [](std::optional<platform::rect> r) {
    return r ? fmt::format("{}x{}", r->width, r->height) : std::string("unavailable");
  };
  common::log_line(fmt::format("[window] state={} requested=({:.0f}x{:.0f}) inner={} outer={}", state, width, height,
                               describe(platform::window_inner(bridge::main_window)), describe(platform::window_frame(bridge::main_window))));
  return json(nullptr);
}

}  // namespace qbk::shell
