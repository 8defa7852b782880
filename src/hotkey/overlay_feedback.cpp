// What the overlay shows while the dictation key is held and after it.
#include <fmt/format.h>

#include "bridge/events.hpp"
#include "common/log.hpp"
#include "hotkey/hotkey_internal.hpp"
#include "platform/ui_thread.hpp"

namespace qbk::hotkey {

using common::log_line;

void show_recording_overlay() {
  overlay_ops ops = rt().services.overlay;
  platform::post_to_ui([ops] {
    if (!ops.exists || !ops.exists()) {
      log_line("[overlay] ERROR: overlay window not found");
      return;
    }
    if (ops.show_and_place) ops.show_and_place();
    bridge::emit_event("overlay-state", "recording");
    bool visible = ops.is_visible && ops.is_visible();
    bool main_hidden = ops.main_hidden && ops.main_hidden();
    log_line(fmt::format("[overlay] Show requested: visible={} main_hidden={}", visible, main_hidden));
  });
}

void overlay_to_processing() {
  overlay_ops ops = rt().services.overlay;
  platform::post_to_ui([ops] {
    if (ops.exists && ops.exists() && ops.is_visible && ops.is_visible()) bridge::emit_event("overlay-state", "processing");
  });
}

void notify_overlay(const std::string& overlay_state) {
  // The state comes from a page: escaped so it cannot start a line of its own.
  log_line(fmt::format("[overlay] notify_overlay state={}", common::escape_log_text(overlay_state)));
  overlay_ops ops = rt().services.overlay;
  platform::post_to_ui([ops, overlay_state] {
    if (!ops.exists || !ops.exists()) return;
    bridge::emit_event("overlay-state", overlay_state);
    const std::uint64_t delay = overlay_state == "error" ? 2100 : overlay_state == "done" ? 380 : 0;
    if (delay && ops.hide_after) ops.hide_after(delay);
  });
}

}  // namespace qbk::hotkey
