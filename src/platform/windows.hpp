// The application's windows, by label, as the rest of the native side sees
// them. Implemented by the GTK shell. All functions: ui thread unless noted;
// the ones without a result may also be called from any thread (the request
// is then posted to the ui thread and applied there).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qbk::platform {

struct rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct monitor {
  rect geometry;   // physical pixels
  rect work_area;  // without panels
  double scale = 1.0;
  bool primary = false;
};

// Shows without taking focus when focus is false (the overlay).
void window_show(std::string_view label, bool focus);
// Shows with focus, as window_show(label, true), for a launch of the program
// that handed over to this process: the desktop shows that launch as starting
// until its startup notification (`startup_id`, the launch's
// DESKTOP_STARTUP_ID) is completed, which happens on the window as it is
// shown, or at once when it is already shown or there is no such window. The
// id's time stamp is the user's action, so the window manager lets the window
// take the focus. An empty id is a plain show.
void window_show_for_launch(std::string_view label, std::string_view startup_id);
// any thread. How many times window_show was asked for this label: a delayed
// hide compares it to tell whether the window was shown again meanwhile.
std::uint64_t window_show_count(std::string_view label);
void window_hide(std::string_view label);
bool window_is_visible(std::string_view label);
// Logical pixels, like the sizes of the window specs.
void window_move(std::string_view label, int x, int y);
// Physical pixels, like monitors() and cursor_position().
void window_move_physical(std::string_view label, int x, int y);
void window_resize(std::string_view label, int width, int height);
// The window with its frame, in physical pixels like window_inner().
std::optional<rect> window_frame(std::string_view label);

// Further operations (a missing label is ignored; queries answer nullopt/false).
bool window_exists(std::string_view label);
void window_set_min_size(std::string_view label, int width, int height);
void window_center(std::string_view label);
void window_focus(std::string_view label);
void window_minimize(std::string_view label);
void window_unminimize(std::string_view label);
void window_maximize(std::string_view label);
void window_unmaximize(std::string_view label);
bool window_is_maximized(std::string_view label);
bool window_is_minimized(std::string_view label);
bool window_is_focused(std::string_view label);
// ui thread. true: no taskbar (and pager) entry (EWMH
// _NET_WM_STATE_SKIP_TASKBAR). Fails for a missing window, and with the X
// error when the window system refuses the change.
result<void> window_set_skip_taskbar(std::string_view label, bool skip);
// Starts a window-manager move with the mouse button the page last pressed.
void window_start_dragging(std::string_view label);
// Destroys the window and its page (copilot clones); the label is then free.
void window_destroy(std::string_view label);
// "light", "dark", or nullopt to follow the system.
void window_set_theme(std::string_view label, std::optional<std::string_view> theme);
// RGBA 0..255; the colour shown where the page paints nothing.
void window_set_background_color(std::string_view label, int r, int g, int b, int a);
// The client area: position of its top-left corner and its size, in
// physical pixels.
std::optional<rect> window_inner(std::string_view label);
double window_scale(std::string_view label);
// ui thread. The desktop's text scale: 1 at 96 DPI, 1.5 with GDK_DPI_SCALE=1.5
// or the desktop's large text. Web views zoom their pages by it.
double text_scale();
std::optional<monitor> window_monitor(std::string_view label);
std::optional<std::string> window_title(std::string_view label);
// The mouse pointer in physical screen coordinates.
std::optional<std::pair<int, int>> cursor_position();

std::vector<monitor> monitors();
// The monitor that holds the point, else the primary one.
std::optional<monitor> monitor_at(int x, int y);

}  // namespace qbk::platform
