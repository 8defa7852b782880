#include "copilot_windows/copilot_windows.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "bridge/events.hpp"
#include "bridge/windows.hpp"
#include "common/log.hpp"
#include "meeting/live_transcript.hpp"
#include "platform/web_shell.hpp"
#include "platform/windows.hpp"
#include "shell/shell.hpp"

namespace qbk::copilot_windows {
using nlohmann::json;

namespace {

constexpr std::string_view base_title = "Quillbrook Copilot";

void log(std::string_view message) { common::log_line(fmt::format("[copilot] {}", message)); }

// Makes the primary window on its first use, then shows it at its place and
// focuses it (show and meeting mode).
result<void> present_primary() {
  if (auto made = shell::ensure_copilot_window(); !made) {
    log(fmt::format("window not made: {}", made.error().describe()));
    return fail("copilot", "The copilot window could not be opened: " + made.error().message);
  }
  platform::window_move_physical(bridge::copilot_window, primary_shown_x, primary_shown_y);
  platform::window_show(bridge::copilot_window, true);
  platform::window_focus(bridge::copilot_window);
  return {};
}

}  // namespace

std::string clone_page(const std::optional<std::string>& theme) {
  if (theme && (*theme == "dark" || *theme == "light")) return "copilot.html?theme=" + *theme;
  return "copilot.html";
}

std::string clone_title(std::string_view label) {
  if (label.starts_with(clone_prefix)) {
    auto digits = label.substr(clone_prefix.size());
    unsigned long long n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (!digits.empty() && ec == std::errc{} && p == digits.data() + digits.size() && n > 0) {
      return fmt::format("{} · {}", base_title, n);
    }
  }
  return std::string(base_title);
}

std::pair<int, int> clone_position(std::optional<std::pair<int, int>> primary_outer, int m) {
  if (primary_outer && primary_outer->first >= -999 && primary_outer->second >= -999) {
    return {primary_outer->first + 40 + 40 * m, primary_outer->second + 40 + 40 * m};
  }
  return {120 + 40 * m, 160 + 40 * m};
}

result<json> show_copilot_window() {
  if (auto shown = present_primary(); !shown) return fail(shown.error());
  log(fmt::format("window shown at ({}, {})", primary_shown_x, primary_shown_y));
  return json(nullptr);
}

result<json> hide_copilot_window() {
  // Never made: nothing to hide, as for a window that is hidden.
  if (!platform::window_exists(bridge::copilot_window)) return json(nullptr);
  platform::window_hide(bridge::copilot_window);
  platform::window_move_physical(bridge::copilot_window, bridge::parked_x, bridge::parked_y);
  return json(nullptr);
}

json meeting_copilot_payload(const meeting_copilot_args& args, const meeting::live_transcript& live) {
  json transcript = json::array();
  for (const auto& line : live.snapshot()) {
    transcript.push_back({{"speaker", line.speaker}, {"text", line.text}});
  }
  // nlohmann's object keeps its keys sorted, whatever the insertion order.
  json payload = json::object();
  payload["meetingContext"] = args.meeting_context;
  payload["transcript"] = std::move(transcript);
  payload["role"] = args.role.value_or("");
  payload["profession"] = args.profession.value_or("");
  payload["aboutMe"] = args.about_me.value_or("");
  return payload;
}

result<json> open_meeting_copilot(const json& payload, std::size_t context_bytes) {
  if (auto shown = present_primary(); !shown) return fail(shown.error());
  // A window made just now is still loading: the event waits for its page.
  if (auto sent = bridge::emit_event("meeting-copilot-init", payload); !sent) {
    return fail("copilot", sent.error().message);
  }
  log(fmt::format("meeting mode opened, context len={}", context_bytes));
  return json(nullptr);
}

result<json> spawn_copilot_clone(const std::optional<std::string>& theme, bool stealth) {
  int m = 0;
  std::optional<std::string> free_label;
  for (int n = bridge::first_copilot_clone; n <= bridge::last_copilot_clone; ++n) {
    auto label = bridge::copilot_clone_label(n);
    if (platform::window_exists(label)) ++m;
    else if (!free_label) free_label = std::move(label);
  }
  if (m >= clone_limit || !free_label) return fail("copilot", fmt::format("Clone limit reached ({})", clone_limit));
  const std::string label = *free_label;

  // The frame is in physical pixels; a new window is placed in logical ones.
  std::optional<std::pair<int, int>> primary;
  if (auto frame = platform::window_frame(bridge::copilot_window)) {
    const int scale = std::max(1, static_cast<int>(platform::window_scale(bridge::copilot_window)));
    primary = std::pair{frame->x / scale, frame->y / scale};
  }
  auto [x, y] = clone_position(primary, m);
  std::string page = clone_page(theme);
  log(fmt::format("building clone label={} pos=({}, {}) url={}", label, x, y, page));

  // Every option of the primary window but its label, page, title, size and place.
  platform::web_window_options options = bridge::copilot_window_spec();
  options.label = label;
  options.page = page;
  options.title = clone_title(label);
  options.width = clone_width;
  options.height = clone_height;
  options.x = x;
  options.y = y;
  // Set before the window maps: the entry never flashes in the taskbar.
  options.skip_taskbar = options.skip_taskbar || stealth;
  if (auto built = platform::create_web_window(options); !built) {
    log(fmt::format("clone build failed: {}", built.error().describe()));
    return fail("copilot", "build failed: " + built.error().describe());
  }
  // X11 has no way to keep a window out of screen captures: the request is
  // a no-op, said once, and the capabilities keep capture_exclusion false.
  // process-wide: a note said once per process in the log, not state of a window.
  static std::once_flag capture_note;
  std::call_once(capture_note, [] { log("X11 cannot keep a window out of screen captures; clones are capturable"); });
  platform::window_show(label, true);
  log(fmt::format("clone spawned label={} at ({}, {})", label, x, y));
  return json(label);
}

result<json> close_copilot_clone(const std::string& label) {
  if (!platform::window_exists(label)) {
    log(fmt::format("close_copilot_clone: window {} not found (already gone)", common::escape_log_text(label)));
    return json(nullptr);
  }
  platform::window_destroy(label);
  log(fmt::format("clone closed label={}", label));
  return json(nullptr);
}

}  // namespace qbk::copilot_windows
