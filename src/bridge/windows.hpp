// The window catalogue: every window's label, how each fixed window is built,
// and which labels are copilot windows. Window rules, grants, event audiences
// and the shell all name windows through this header. Everything here is
// pure and any-thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/web_shell.hpp"

namespace qbk::bridge {

inline constexpr std::string_view main_window = "main";
inline constexpr std::string_view overlay_window = "overlay";
inline constexpr std::string_view copilot_window = "copilot";
inline constexpr std::string_view oauth_hint_window = "oauth_hint";
// Not a web view: the label of calls the tray's menu makes.
inline constexpr std::string_view tray_menu_window = "tray_menu";

// The copilot's clones: "copilot-2" ... "copilot-32".
inline constexpr int first_copilot_clone = 2;
inline constexpr int last_copilot_clone = 32;
std::string copilot_clone_label(int n);

// "copilot" or a clone's label; no other label is a copilot window.
bool is_copilot_label(std::string_view label);
// "copilot-<n>" with n in 2..32 written without a leading zero.
bool is_copilot_clone_label(std::string_view label);
// What the copilot-scoped command rules admit: "copilot" and every label that
// begins with "copilot-". Wider than is_copilot_label on purpose; the labels
// are bound natively, so only real copilot windows ever carry them.
bool in_copilot_scope(std::string_view label);

// How a window is built. Sizes and positions in logical pixels.
using window_spec = platform::web_window_options;

// main: 1240 x 800, at least 720 x 520, centred, undecorated, transparent, visible.
window_spec main_window_spec();
// The three windows that setup creates.
window_spec overlay_window_spec();
window_spec copilot_window_spec();
window_spec oauth_hint_window_spec();

// Where hidden windows wait off screen.
inline constexpr int parked_x = -10000;
inline constexpr int parked_y = -10000;

}  // namespace qbk::bridge
