/*
 * Builds two sets of callbacks: one through which the hotkey code drives the overlay window, one
 * through which the recorder reads and ends a key hold. The lambdas capture nothing and look up
 * windows, monitors and hold state at each call, so the sets can be copied and kept freely.
 */
#include "app/hotkey_wiring.hpp"

#include <optional>

#include "bridge/windows.hpp"
#include "hotkey/hotkey_system.hpp"
#include "platform/windows.hpp"
#include "shell/shell.hpp"

namespace qbk::app {

hotkey::overlay_ops overlay_window_ops() {
  using namespace hotkey;
  overlay_ops ops;
  ops.exists = [] { return platform::window_exists(bridge::overlay_window); };
  ops.is_visible = [] { return platform::window_is_visible(bridge::overlay_window); };
  ops.hide_after = [](std::uint64_t delay_ms) { shell::hide_overlay_after_delay(delay_ms); };
  // A main window that does not exist counts as not hidden.
  ops.main_hidden = [] { return platform::window_exists(bridge::main_window) && !platform::window_is_visible(bridge::main_window); };
  ops.show_and_place = [] {
    // Sized at every show: the text scale may have changed since the last.
    const overlay_size size = overlay_size_at(platform::text_scale());
    platform::window_resize(bridge::overlay_window, size.width, size.height);
    std::optional<platform::monitor> on;
    // Without a frame `on` stays empty, and overlay_position decides with no current monitor; if
    // it returns nothing, the move is skipped and the overlay still shows.
    if (auto frame = platform::window_frame(bridge::overlay_window)) on = platform::monitor_at(frame->x, frame->y);
    if (auto pos = overlay_position(platform::monitors(), on, size)) {
      platform::window_move_physical(bridge::overlay_window, pos->x, pos->y);
    }
    // Shown without focus: the user's application keeps the keyboard.
    platform::window_show(bridge::overlay_window, false);
  };
  return ops;
}

audio::dictation_trigger hotkey_dictation_trigger() {
  audio::dictation_trigger t;
  t.hold_started_ms = [] { return hotkey::state().press_ms.load(); };
  t.hold_ended_ms = [] { return hotkey::state().release_ms.load(); };
  t.end_hold = [] { (void)hotkey::end_hold_for_auto_stop(); };
  return t;
}

}  // namespace qbk::app
