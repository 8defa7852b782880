/*
 * Decides by table lookup which window may run which shell operation. A window's label becomes a
 * single bit, the operation's key is searched for in a constant table, and the call is granted
 * when the row's mask contains that bit. Both steps refuse by default: an unrecognised label or an
 * unlisted key gives false. Nothing here is mutable. The opener's URL scope is a separate test
 * that the grant lookup does not apply.
 */
#include "bridge/capabilities.hpp"

#include <array>

#include "bridge/windows.hpp"

namespace qbk::bridge {
namespace {

// Which windows a grant names.
enum window_set : unsigned {
  // Each value is a bit of its own, since rows combine them with | and the lookup tests them with
  // &. A further window would take the next free power of two, 16.
  w_main = 1,
  w_copilot = 2,  // `copilot` and its clones
  w_overlay = 4,
  w_oauth_hint = 8,
};

struct grant {
  std::string_view key;
  unsigned windows;
};

// 1 | 2 | 4 = 7. The listen rows add 8 to make 15, so the sign-in hint's bit matches there, while
// 7 & 8 = 0 refuses it emit.
constexpr unsigned core_default = w_main | w_copilot | w_overlay;

// The resolved table of the four capabilities. `core:default` (app, event,
// window queries and the rest) goes to every window but the sign-in hint,
// which may only listen.
constexpr std::array grants{
    // window operations beyond the queries
    grant{"plugin:window|start_dragging", w_main | w_copilot},
    grant{"plugin:window|set_position", w_main | w_copilot},
    grant{"plugin:window|set_size", w_copilot},
    grant{"plugin:window|show", w_main | w_copilot},
    grant{"plugin:window|hide", w_main | w_copilot},
    grant{"plugin:window|minimize", w_main | w_copilot},
    grant{"plugin:window|maximize", w_main},
    grant{"plugin:window|unmaximize", w_main | w_copilot},
    grant{"plugin:window|toggle_maximize", w_main},
    grant{"plugin:window|set_focus", w_main},
    grant{"plugin:window|unminimize", w_main},
    grant{"plugin:window|set_theme", w_main},
    grant{"plugin:window|set_background_color", w_main},
    grant{"plugin:window|close", w_copilot},
    grant{"plugin:window|destroy", w_copilot},
    // window queries of core:default (is_visible is also granted to copilot by name)
    grant{"plugin:window|is_maximized", core_default},
    grant{"plugin:window|is_minimized", core_default},
    grant{"plugin:window|is_visible", core_default},
    grant{"plugin:window|is_focused", core_default},
    grant{"plugin:window|is_decorated", core_default},
    grant{"plugin:window|is_resizable", core_default},
    grant{"plugin:window|is_fullscreen", core_default},
    grant{"plugin:window|inner_size", core_default},
    grant{"plugin:window|outer_size", core_default},
    grant{"plugin:window|inner_position", core_default},
    grant{"plugin:window|outer_position", core_default},
    grant{"plugin:window|scale_factor", core_default},
    grant{"plugin:window|title", core_default},
    grant{"plugin:window|current_monitor", core_default},
    grant{"plugin:window|primary_monitor", core_default},
    grant{"plugin:window|available_monitors", core_default},
    grant{"plugin:window|cursor_position", core_default},
    grant{"plugin:window|theme", core_default},
    grant{"plugin:window|is_always_on_top", core_default},
    grant{"plugin:window|internal_toggle_maximize", core_default},
    // app
    grant{"plugin:app|version", core_default},
    grant{"plugin:app|name", core_default},
    grant{"plugin:app|identifier", core_default},
    // events: the sign-in hint may listen and stop listening, nothing else
    grant{"plugin:event|listen", core_default | w_oauth_hint},
    grant{"plugin:event|unlisten", core_default | w_oauth_hint},
    grant{"plugin:event|emit", core_default},
    grant{"plugin:event|emit_to", core_default},
    // main only
    grant{"plugin:autostart|enable", w_main},
    grant{"plugin:autostart|disable", w_main},
    grant{"plugin:autostart|is_enabled", w_main},
    grant{"plugin:opener|open_url", w_main},
    grant{"plugin:opener|reveal_item_in_dir", w_main},
    grant{"plugin:process|exit", w_main},
    grant{"plugin:process|restart", w_main},
    grant{"plugin:updater|check", w_main},
    grant{"plugin:updater|download", w_main},
    grant{"plugin:updater|install", w_main},
    grant{"plugin:updater|download_and_install", w_main},
};

// Maps a label to one bit, or to 0 for a window no grant names. The fixed labels are compared
// first, so they keep their own bit whatever is_copilot_label answers.
unsigned window_bit(std::string_view label) {
  if (label == main_window) return w_main;
  if (label == overlay_window) return w_overlay;
  if (label == oauth_hint_window) return w_oauth_hint;
  if (is_copilot_label(label)) return w_copilot;
  return 0;
}

}  // namespace

bool is_shell_operation(std::string_view key) { return key.starts_with("plugin:"); }


bool operation_granted(std::string_view label, std::string_view key) {
  unsigned bit = window_bit(label);
  if (bit == 0) return false;
  for (const auto& g : grants) {
    // The first row with the key settles the answer, so a second row for the same key would not be
    // read; widen the existing mask instead. For window close the mask is 2: a copilot window gets
    // 2 & 2 and passes, main gets 2 & 1 = 0.
    if (g.key == key) return (g.windows & bit) != 0;
  }
  return false;
}

bool opener_url_allowed(std::string_view url) {
  for (std::string_view prefix : {"http://", "https://", "mailto:", "tel:"}) {
    if (url.size() > prefix.size() && url.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace qbk::bridge
