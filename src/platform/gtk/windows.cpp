/*
 * Carries out window operations on the GTK shell's windows, which callers name by label. Most
 * changes go through on_ui, which looks the label up on the ui thread and does nothing when no
 * window has it. Queries, and window_set_skip_taskbar, read the registry and GTK directly on the
 * calling thread, so they belong on the ui thread; only the show counts have a lock. GTK works in
 * logical pixels, so the rectangles and points handed out here are multiplied by the integer scale
 * factor, while window_move, window_resize and window_set_min_size pass their numbers to GTK as
 * they are.
 */
#include "platform/windows.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "platform/gtk/web_shell_internal.hpp"
#include "platform/ui_thread.hpp"

namespace qbk::platform {
namespace {

using gtk::find_window;
using gtk::web_window;

// Runs a window change on the ui thread: at once there, posted from elsewhere.
void on_ui(std::string_view label, std::function<void(web_window&)> fn) {
  // The label is copied because the caller's view may be gone by the time a posted call runs.
  auto apply = [label = std::string(label), fn = std::move(fn)] {
    // Looked up when the call runs, not when it is queued: a window destroyed in between is
    // skipped instead of reached through a stale pointer.
    if (web_window* w = find_window(label)) fn(*w);
  };
  if (on_ui_thread()) apply();
  else post_to_ui(std::move(apply));
}

GtkWindow* gwin(web_window& w) { return GTK_WINDOW(w.window); }

// Both rectangles are scaled by the monitor's own factor: a logical 1920x1080 monitor at scale 2
// comes out as 3840x2160.
monitor to_monitor(GdkMonitor* m, GdkDisplay* display) {
  GdkRectangle g, wa;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  int s = gdk_monitor_get_scale_factor(m);
  monitor out;
  out.geometry = {g.x * s, g.y * s, g.width * s, g.height * s};
  out.work_area = {wa.x * s, wa.y * s, wa.width * s, wa.height * s};
  out.scale = s;
  out.primary = gdk_display_get_primary_monitor(display) == m;
  return out;
}

}  // namespace

namespace {
// Needed because shows are counted on the calling thread, before the work is posted to the ui
// thread.
std::mutex show_count_mutex;
// Entries are never erased, so a window created again under an old label continues that label's
// count.
std::map<std::string, std::uint64_t, std::less<>> show_counts;  // guarded by show_count_mutex
}  // namespace

// Counts requests to show, not windows that appeared: a label without a window is counted too, and
// one never asked for gives 0.
std::uint64_t window_show_count(std::string_view label) {
  std::lock_guard lock(show_count_mutex);
  auto it = show_counts.find(label);
  return it == show_counts.end() ? 0 : it->second;
}

namespace {
void count_show(std::string_view label) {
  std::lock_guard lock(show_count_mutex);
  auto it = show_counts.find(label);
  if (it == show_counts.end()) show_counts.emplace(std::string(label), 1);
  else ++it->second;
}
}  // namespace

// An empty id leaves before count_show, since window_show does its own counting and the launch
// would otherwise count twice.
void window_show_for_launch(std::string_view label, std::string_view startup_id) {
  if (startup_id.empty()) return window_show(label, true);
  count_show(label);
  // Not sent through on_ui, which would silently drop a missing window: the launch has to be
  // completed even then.
  auto apply = [label = std::string(label), id = std::string(startup_id)] {
    web_window* w = find_window(label);
    if (!w) {
      // With no window to map, nothing else would end the desktop's launch feedback for this id.
      gdk_notify_startup_complete_with_id(id.c_str());
      return;
    }
    // The toolkit completes the launch itself: at once on a window that is
    // shown, or when a hidden one maps; the id also carries the launch's
    // time stamp for the focus.
    gtk_window_set_focus_on_map(gwin(*w), gtk_window_get_accept_focus(gwin(*w)));
    // Must come before the present call, so that a hidden window already carries the id when it
    // maps.
    gtk_window_set_startup_id(gwin(*w), id.c_str());
    gtk_window_present(gwin(*w));
  };
  if (on_ui_thread()) apply();
  else post_to_ui(std::move(apply));
}

void window_show(std::string_view label, bool focus) {
  count_show(label);
  on_ui(label, [focus](web_window& w) {
    // The focus-on-map setting stays on the window between shows, so both branches set it. Showing
    // without focus also avoids gtk_window_present, which would raise and activate a window that
    // is already visible.
    if (!focus) {
      gtk_window_set_focus_on_map(gwin(w), FALSE);
      gtk_widget_show(w.window);
      return;
    }
    // Undoes the FALSE that an earlier show without focus may have left, yet keeps it for a window
    // that does not accept focus at all.
    gtk_window_set_focus_on_map(gwin(w), gtk_window_get_accept_focus(gwin(w)));
    gtk_window_present(gwin(w));
  });
}

void window_hide(std::string_view label) {
  on_ui(label, [](web_window& w) { gtk_widget_hide(w.window); });
}

// Reads the widget's own visible flag, so a minimized window still counts as visible.
bool window_is_visible(std::string_view label) {
  web_window* w = find_window(label);
  return w && gtk_widget_get_visible(w->window);
}

void window_move(std::string_view label, int x, int y) {
  on_ui(label, [x, y](web_window& w) { gtk_window_move(gwin(w), x, y); });
}

void window_move_physical(std::string_view label, int x, int y) {
  on_ui(label, [x, y](web_window& w) {
    // GTK places windows in logical pixels: the physical point over the scale.
    const int s = std::max(1, gtk_widget_get_scale_factor(w.window));
    // Integer division drops the remainder: at scale 2, x = 1001 becomes logical 500, which is
    // physical 1000.
    gtk_window_move(gwin(w), x / s, y / s);
  });
}

void window_resize(std::string_view label, int width, int height) {
  on_ui(label, [width, height](web_window& w) {
    // The equal hints have to move to the new size first; with the old ones in place, GTK would
    // hold the window at its former size.
    if (w.fixed_size) {
      GdkGeometry hints{};
      hints.min_width = hints.max_width = width;
      hints.min_height = hints.max_height = height;
      gtk_window_set_geometry_hints(gwin(w), nullptr, &hints,
                                    static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_resize(gwin(w), width, height);
  });
}

std::optional<rect> window_frame(std::string_view label) {
  web_window* w = find_window(label);
  if (!w) return std::nullopt;
  // GDK answers in logical pixels; the caller counts physical ones, like
  // window_inner and the monitors (a page that saved a size from one and the
  // work area from the other would come back at half its size at scale 2).
  const int s = std::max(1, gtk_widget_get_scale_factor(w->window));
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // Only a window on screen has a frame to measure. A hidden or unrealized one falls through to
  // the position and size GTK holds for it, without window-manager decorations.
  if (gdk && gtk_widget_get_visible(w->window)) {
    GdkRectangle r;
    gdk_window_get_frame_extents(gdk, &r);
    return rect{r.x * s, r.y * s, r.width * s, r.height * s};
  }
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(gwin(*w), &x, &y);
  gtk_window_get_size(gwin(*w), &width, &height);
  return rect{x * s, y * s, width * s, height * s};
}

bool window_exists(std::string_view label) { return find_window(label) != nullptr; }

void window_set_min_size(std::string_view label, int width, int height) {
  on_ui(label, [width, height](web_window& w) {
    GdkGeometry hints{};
    hints.min_width = width;
    hints.min_height = height;
    gtk_window_set_geometry_hints(gwin(w), nullptr, &hints, GDK_HINT_MIN_SIZE);
  });
}

void window_center(std::string_view label) {
  on_ui(label, [](web_window& w) {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    // A window not yet realized has no GdkWindow to locate, so the primary monitor stands in, then
    // the first one, as a display may name no primary.
    GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!m) m = gdk_display_get_monitor(display, 0);
    if (!m) return;
    GdkRectangle wa;
    gdk_monitor_get_workarea(m, &wa);
    int width = 0, height = 0;
    gtk_window_get_size(gwin(w), &width, &height);
    // All values are logical, so no scale is applied. An 800x600 window in a 1920x1050 work area
    // at (0, 30) goes to (560, 255).
    gtk_window_move(gwin(w), wa.x + (wa.width - width) / 2, wa.y + (wa.height - height) / 2);
  });
}

// Presenting also shows a hidden window and restores a minimized one, but unlike window_show it
// does not add to the show count.
void window_focus(std::string_view label) {
  on_ui(label, [](web_window& w) { gtk_window_present(gwin(w)); });
}

void window_minimize(std::string_view label) {
  on_ui(label, [](web_window& w) { gtk_window_iconify(gwin(w)); });
}

void window_unminimize(std::string_view label) {
  on_ui(label, [](web_window& w) { gtk_window_deiconify(gwin(w)); });
}

void window_maximize(std::string_view label) {
  on_ui(label, [](web_window& w) { gtk_window_maximize(gwin(w)); });
}

void window_unmaximize(std::string_view label) {
  on_ui(label, [](web_window& w) { gtk_window_unmaximize(gwin(w)); });
}

bool window_is_maximized(std::string_view label) {
  web_window* w = find_window(label);
  return w && gtk_window_is_maximized(gwin(*w));
}

bool window_is_minimized(std::string_view label) {
  web_window* w = find_window(label);
  // Taken from the window's record, not asked of GTK, so it is as current as the last update of
  // that flag.
  return w && w->minimized;
}

bool window_is_focused(std::string_view label) {
  web_window* w = find_window(label);
  return w && gtk_window_is_active(gwin(*w));
}

// Runs at once instead of through on_ui because the caller needs the outcome.
result<void> window_set_skip_taskbar(std::string_view label, bool skip) {
  web_window* w = find_window(label);
  if (!w) return fail("gtk", "window not found", std::string(label));
  GdkDisplay* display = gtk_widget_get_display(w->window);
  const bool x11 = GDK_IS_X11_DISPLAY(display);
  // A mapped window changes its _NET_WM_STATE through the X server, whose
  // errors arrive later: trap them to report the refusal.
  if (x11) gdk_x11_display_error_trap_push(display);
  gtk_window_set_skip_taskbar_hint(gwin(*w), skip);
  gtk_window_set_skip_pager_hint(gwin(*w), skip);
  if (x11) {
    // The pop waits for the X server to process the requests, so an error they caused is known
    // here. Push and pop must stay paired, so nothing between them may return early. On other
    // displays there is no such check and the call reports success.
    if (int code = gdk_x11_display_error_trap_pop(display); code != 0) {
      return fail("x11", fmt::format("X error {}", code), std::string(label), code);
    }
  }
  return {};
}

void window_start_dragging(std::string_view label) {
  on_ui(label, [](web_window& w) {
    // Zero means no press is recorded; the window manager needs a real press's button, position
    // and time to take over the drag.
    if (w.press_button == 0) return;
    gtk_window_begin_move_drag(gwin(w), static_cast<gint>(w.press_button), w.press_x, w.press_y, w.press_time);
  });
}

void window_destroy(std::string_view label) {
  auto apply = [label = std::string(label)] { gtk::destroy_window(label); };
  if (on_ui_thread()) apply();
  else post_to_ui(std::move(apply));
}

void window_set_theme(std::string_view label, std::optional<std::string_view> theme) {
  // Copied into an owned string, since the lambda may run after the caller's view has ended.
  std::optional<std::string> t;
  if (theme) t = std::string(*theme);
  on_ui(label, [t](web_window& w) {
    // GTK has one theme preference per process; our windows draw no native
    // frame of their own, so the preference only touches native widgets.
    GtkSettings* settings = gtk_widget_get_settings(w.window);
    // Exactly "dark" turns the preference on and other text turns it off; no theme at all resets
    // the property, handing the choice back to the desktop's setting.
    if (t) g_object_set(settings, "gtk-application-prefer-dark-theme", *t == "dark", nullptr);
    else gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
  });
}

void window_set_background_color(std::string_view label, int r, int g, int b, int a) {
  on_ui(label, [r, g, b, a](web_window& w) {
    // GdkRGBA takes 0 to 1, so a channel of 255 becomes 1.0 and 128 about 0.502.
    GdkRGBA color{r / 255.0, g / 255.0, b / 255.0, a / 255.0};
    webkit_web_view_set_background_color(w.view, &color);
  });
}

std::optional<rect> window_inner(std::string_view label) {
  web_window* w = find_window(label);
  if (!w) return std::nullopt;
  int x = 0, y = 0, width = 0, height = 0;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // The origin is that of the window's content in root coordinates, whereas window_frame includes
  // the decorations. Before realization only GTK's stored position is available.
  if (gdk) gdk_window_get_origin(gdk, &x, &y);
  else gtk_window_get_position(gwin(*w), &x, &y);
  gtk_window_get_size(gwin(*w), &width, &height);
  int s = gtk_widget_get_scale_factor(w->window);
  return rect{x * s, y * s, width * s, height * s};
}

double window_scale(std::string_view label) {
  web_window* w = find_window(label);
  return w ? gtk_widget_get_scale_factor(w->window) : 1.0;
}

double text_scale() {
  // The font resolution that GTK derives from the desktop's setting and
  // GDK_DPI_SCALE, and that WebKit zooms its pages by; unset counts as 96.
  GdkScreen* screen = gdk_screen_get_default();
  const double dpi = screen ? gdk_screen_get_resolution(screen) : -1.0;
  // A resolution of 120 gives 1.25; a missing screen or an unset resolution, both negative, gives
  // 1.0.
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

std::optional<monitor> window_monitor(std::string_view label) {
  web_window* w = find_window(label);
  if (!w) return std::nullopt;
  GdkDisplay* display = gtk_widget_get_display(w->window);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  GdkMonitor* m = nullptr;
  if (gdk) {
    m = gdk_display_get_monitor_at_window(display, gdk);
  } else {
    int x = 0, y = 0;
    gtk_window_get_position(gwin(*w), &x, &y);
    // A parked window is on no monitor: nullopt, like the window system says.
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* candidate = gdk_display_get_monitor(display, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(candidate, &g);
      // The right and bottom edges are exclusive, so x = 1920 belongs to the monitor starting
      // there, not to one covering 0 to 1919. Both sides are logical here; to_monitor scales
      // afterwards.
      if (x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height) m = candidate;
    }
  }
  if (!m) return std::nullopt;
  return to_monitor(m, display);
}

std::optional<std::string> window_title(std::string_view label) {
  web_window* w = find_window(label);
  if (!w) return std::nullopt;
  // GTK returns null for a window without a title; that becomes an empty string, leaving nullopt
  // to mean that there is no window.
  const char* t = gtk_window_get_title(gwin(*w));
  return std::string(t ? t : "");
}

std::optional<std::pair<int, int>> cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // GDK reports logical pixels; monitors() and the callers count physical ones.
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
  // The factor is that of the monitor under the pointer: logical (700, 400) at scale 2 is returned
  // as (1400, 800).
  const int s = m ? std::max(1, gdk_monitor_get_scale_factor(m)) : 1;
  return std::make_pair(x * s, y * s);
}

std::vector<monitor> monitors() {
  std::vector<monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) out.push_back(to_monitor(gdk_display_get_monitor(display, i), display));
  return out;
}

// Expects physical pixels, matching the geometry from monitors(). A point outside them all gets
// the primary monitor, or else the first, so nullopt means that no monitor was listed.
std::optional<monitor> monitor_at(int x, int y) {
  auto list = monitors();
  for (const auto& m : list) {
    const auto& g = m.geometry;
    if (x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height) return m;
  }
  for (const auto& m : list) {
    if (m.primary) return m;
  }
  if (!list.empty()) return list.front();
  return std::nullopt;
}

}  // namespace qbk::platform
