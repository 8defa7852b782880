// The copilot window and its clones: moving the primary copilot window on
// and off the screen, opening it in meeting mode, and creating and closing
// clones ("copilot-2" ... "copilot-32", at most 8 at a time) that load the
// same page in the same web process.
//
// Nothing is remembered between calls: the clone count, the free number and
// the placement are read from the windows that exist when the call's window
// work runs. All window work runs on the ui thread; the command threads only
// post it there and never wait for it (the answer follows from the ui thread).
#pragma once

#include "meeting/live_transcript.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::copilot_windows {

inline constexpr int primary_shown_x = 20;   // physical pixels
inline constexpr int primary_shown_y = 100;
inline constexpr std::string_view clone_prefix = "copilot-";  // then the clone's number
inline constexpr int clone_limit = 8;
inline constexpr int clone_width = 560;      // logical pixels
inline constexpr int clone_height = 600;

// pure. "copilot.html?theme=dark" / "?theme=light" for exactly those themes
// (case-sensitive), otherwise "copilot.html".
std::string clone_page(const std::optional<std::string>& theme);
// pure. "Quillbrook Copilot · {n}", or "Quillbrook Copilot" when the part
// after "copilot-" is not a positive decimal number.
std::string clone_title(std::string_view label);
// pure. Where a clone goes (logical pixels) when m clones exist: beside the
// primary window's outer position when it is known and not parked (both
// coordinates -999 or more), otherwise from (120, 160); 40 px further per clone.
std::pair<int, int> clone_position(std::optional<std::pair<int, int>> primary_outer, int m);

// ui thread. The window work of each command, answered as the command's result.
result<nlohmann::json> show_copilot_window();
result<nlohmann::json> hide_copilot_window();
// `payload` is the finished "meeting-copilot-init" payload; context_bytes the
// byte length of its meetingContext.
result<nlohmann::json> open_meeting_copilot(const nlohmann::json& payload, std::size_t context_bytes);
// `stealth`: the settings' stealth_mode, read by the caller.
result<nlohmann::json> spawn_copilot_clone(const std::optional<std::string>& theme, bool stealth);
result<nlohmann::json> close_copilot_clone(const std::string& label);

// The arguments of open_meeting_copilot.
struct meeting_copilot_args {
  std::string meeting_context;
  std::optional<std::string> role;
  std::optional<std::string> profession;
  std::optional<std::string> about_me;
};

// any thread. The "meeting-copilot-init" payload from the command's arguments
// (one left out is "") and the live meeting transcript's lines (keys in
// alphabetical order).
nlohmann::json meeting_copilot_payload(const meeting_copilot_args& args, const meeting::live_transcript& transcript);

// any thread. show_copilot_window, hide_copilot_window,
// open_meeting_copilot (which reads `transcript`, the meeting recorder's
// live lines; it outlives the commands), spawn_copilot_clone and
// close_copilot_clone.
std::vector<bridge::command_declaration> copilot_window_commands(const meeting::live_transcript& transcript);

// any thread. get_stealth_mode and set_stealth_mode (the settings'
// stealth_mode). After a successful save, set_stealth_mode calls
// `apply_taskbar` with the new state on its command thread, to take `main`
// and the copilot windows out of the taskbar or put them back; a failed
// save applies nothing.
std::vector<bridge::command_declaration> stealth_commands(std::function<void(bool)> apply_taskbar);

}  // namespace qbk::copilot_windows
