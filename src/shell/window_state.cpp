// The windows' saved state: read at start, applied when a window is built,
// written 500 ms after a move settles and at exit.
#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "bridge/windows.hpp"
#include "common/log.hpp"
#include "platform/web_shell.hpp"
#include "platform/windows.hpp"
#include "shell/shell_internal.hpp"
#include "shell/user_files.hpp"

namespace qbk::shell {
using nlohmann::json;

void load_window_states(const std::filesystem::path& file) {
  // The start has no window yet to place: a read that ran out of descriptors
  // or hit an I/O error gets a moment to pass.
  auto states = read_window_states(file, std::chrono::milliseconds(1000));
  if (!states) {
    common::log_line(fmt::format(
        "[window] the saved window state could not be read ({}); using the default places and saving none in this run",
        states.error().describe()));
    return;
  }
  rt().window_state_path = file;
  rt().states = std::move(*states);
}

void save_window_state_now() {
  rt().state_save_pending = false;
  if (!rt().window_state_path || !rt().states_changed) return;
  window_states states = rt().states;
  for (auto& [label, s] : states) {
    if (platform::window_exists(label)) s.maximized = platform::window_is_maximized(label);
  }
  if (auto r = write_window_states(*rt().window_state_path, states); !r) {
    common::log_line(fmt::format("[window] could not save the window state: {}", r.error().describe()));
  }
}

void on_geometry_changed(const std::string& label) {
  if (platform::window_is_visible(label) && !platform::window_is_maximized(label) &&
      !platform::window_is_minimized(label)) {
    if (auto inner = platform::window_inner(label)) {
      rt().states[label] = {inner->x, inner->y, inner->width, inner->height, false, false};
    }
  }
  rt().states_changed = true;
  if (rt().state_save_pending) return;
  rt().state_save_pending = true;
  // Moves come in bursts while the user drags: write once it settles.
  platform::run_after(500, save_window_state_now);
}

// Applies a window's saved state: the size of a resizable window, the place
// when the window's own spec leaves it open and it is still on a monitor, and
// maximized. Parked windows (copilot, the sign-in hint) are placed by their
// own operations, never by a saved place.
void apply_saved_state(bridge::window_spec& spec) {
  auto it = rt().states.find(spec.label);
  if (it == rt().states.end()) return;
  const window_state& saved = it->second;
  // The state is saved in physical pixels (the client area and the monitors
  // answer in those) and a window is made in logical ones: divided by the
  // scale of the monitor it was left on, a window comes back at its size on
  // a scaled display too, not at twice it.
  const auto monitors = platform::monitors();
  const platform::monitor* on = nullptr;
  for (const auto& m : monitors) {
    const auto& g = m.geometry;
    int cx = saved.x + saved.width / 2, cy = saved.y + 16;
    if (cx >= g.x && cx < g.x + g.width && cy >= g.y && cy < g.y + g.height) {
      on = &m;
      break;
    }
  }
  const platform::monitor* scale_of = on;
  for (const auto& m : monitors) {
    if (!scale_of && m.primary) scale_of = &m;
  }
  const int scale = scale_of ? std::max(1, static_cast<int>(std::lround(scale_of->scale))) : 1;
  int width = spec.width, height = spec.height;
  if (spec.resizable) {
    width = std::max(saved.width / scale, spec.min_width.value_or(1));
    height = std::max(saved.height / scale, spec.min_height.value_or(1));
  }
  spec.width = width;
  spec.height = height;
  if (on && !spec.x && !spec.y) {
    spec.x = saved.x / scale;
    spec.y = saved.y / scale;
    spec.center = false;
  }
  if (saved.maximized && spec.resizable) {
    platform::run_after(0, [label = spec.label] { platform::window_maximize(label); });
  }
}

result<void> create_window(bridge::window_spec spec) {
  apply_saved_state(spec);
  return platform::create_web_window(spec);
}

}  // namespace qbk::shell
