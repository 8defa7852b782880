// The shell's own commands.
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bridge/command_declaration.hpp"
#include "bridge/windows.hpp"
#include "common/log.hpp"
#include "platform/windows.hpp"
#include "shell/shell.hpp"

namespace qbk::shell {
namespace {

// The pages' own log line.
struct frontend_log_call {
  // Free text from a page, escaped by the handler before it reaches the log.
  std::string message;
};

struct resize_main_window_call {
  // Used only in the log line; it has no influence on the size.
  std::string state;
  double width = 0;
  double height = 0;
};

// What this build can do here (platform_capabilities).
struct capabilities {
  // Filled with constants by platform_capabilities. Each member also needs a row in the
  // record_spec below, as C++ cannot list a struct's members by itself.
  std::string os;
  bool system_audio = false;
  bool stealth_mode = false;
  std::string default_dictation_hotkey;
  std::string answer_hotkey;
  bool capture_exclusion = false;
};

}  // namespace
}  // namespace qbk::shell

// The specializations stand at global scope because a template may only be specialized from a
// namespace that encloses it. They must come before the first use of the record types, here the
// declarations in shell_commands. The argument types are in an unnamed namespace but can still be
// named within this source file.
template <>
struct qbk::common::record_spec<qbk::shell::frontend_log_call> {
  using R = qbk::shell::frontend_log_call;
  static constexpr std::string_view name = "FrontendLogArgs";
  static constexpr std::array fields{field<&R::message>("message", required)};
};

template <>
struct qbk::common::record_spec<qbk::shell::resize_main_window_call> {
  using R = qbk::shell::resize_main_window_call;
  static constexpr std::string_view name = "ResizeMainWindowArgs";
  static constexpr std::array fields{
      field<&R::state>("state", required),
      field<&R::width>("width", required),
      field<&R::height>("height", required),
  };
};

// Unlike the two argument records, this one describes an answer: platform_capabilities writes it
// out through to_json_value.
template <>
struct qbk::common::record_spec<qbk::shell::capabilities> {
  using R = qbk::shell::capabilities;
  static constexpr std::string_view name = "PlatformCapabilities";
  static constexpr std::array fields{
      field<&R::os>("os", required),
      field<&R::system_audio>("system_audio", required),
      field<&R::stealth_mode>("stealth_mode", required),
      field<&R::default_dictation_hotkey>("default_dictation_hotkey", required),
      field<&R::answer_hotkey>("answer_hotkey", required),
      field<&R::capture_exclusion>("capture_exclusion", required),
  };
};

namespace qbk::shell {
using nlohmann::json;

// Works on the main window directly, so it belongs on the ui thread, where shell_commands sends
// it. Both checks come before the first change, so a refused call leaves the window as it was.
// Success answers null.
result<json> resize_main_window(std::string_view state, double width, double height) {
  if (!platform::window_exists(bridge::main_window)) return fail("shell", "Main window not found");
  // isfinite is needed besides the limits, because every comparison with NaN is false and NaN
  // would slip through. The upper limit also keeps the rounded values well within int. The limits
  // apply before rounding: 0.6 is refused although it would round to 1.
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 || width > 1e5 || height > 1e5) {
    return fail("shell", fmt::format("set_min_size failed: invalid size {}x{}", width, height));
  }
  int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
  // The minimum is set first, since a larger one from an earlier call could hold back a shrink.
  // Centring comes last because it depends on the new size.
  platform::window_set_min_size(bridge::main_window, w, h);
  platform::window_resize(bridge::main_window, w, h);
  platform::window_center(bridge::main_window);
  // A rectangle that cannot be read only shows as "unavailable" in the log; the command still
  // succeeds.
  auto describe = [](std::optional<platform::rect> r) {
    return r ? fmt::format("{}x{}", r->width, r->height) : std::string("unavailable");
  };
  // Puts the requested size beside the measured ones, as a window manager may grant something
  // else.
  common::log_line(fmt::format("[window] state={} requested=({:.0f}x{:.0f}) inner={} outer={}", state, width, height,
                               describe(platform::window_inner(bridge::main_window)), describe(platform::window_frame(bridge::main_window))));
  return json(nullptr);
}

// The initializers must keep the order in which the struct declares its members, as C++20
// requires.
nlohmann::json platform_capabilities() {
  return common::to_json_value(capabilities{.os = "linux",
                                             .system_audio = true,
                                             .stealth_mode = true,
                                             .default_dictation_hotkey = "F8",
                                             .answer_hotkey = "Alt+H",
                                             .capture_exclusion = false});
}

std::vector<bridge::command_declaration> shell_commands() {
  std::vector<bridge::command_declaration> out;
  // The pages' own log line never fails: a refused window only leaves the
  // guard's line behind.
  out.push_back(bridge::declare<frontend_log_call>(
      {.name = "frontend_log", .on_refusal = bridge::refusal_answer::null_value},
      [](const bridge::command_call&, frontend_log_call args) -> result<json> {
        // Escaped so that a line break in the page's text cannot begin what looks like a separate
        // log entry.
        common::log_line("[frontend] " + common::escape_log_text(args.message));
        return json(nullptr);
      }));
  // Takes no arguments, so no argument record is declared; `returns` names the record that
  // describes the answer.
  out.push_back(bridge::declare(
      bridge::returns<capabilities>(
          {.name = "get_platform_capabilities", .rule = bridge::window_rule::main_copilot_overlay}),
      [](const bridge::command_call&) -> result<json> { return platform_capabilities(); }));
  // The handler runs on a command thread; the window work and its answer
  // happen on the ui thread afterwards, so the page gets the work's own
  // result. Nobody waits for the ui thread: the answer follows when it is done.
  out.push_back(bridge::declare_deferred<resize_main_window_call>(
      {.name = "resize_main_window"},
      [](const bridge::command_call& call, resize_main_window_call args, bridge::command_responder respond) {
        // The handler returns before the ui thread gets to the work, so the closure owns the
        // arguments; a reference to them would dangle. The string_view handed to
        // resize_main_window points into this owned copy, which lives through the call. The
        // responder is moved along because the answer is given there, not here.
        bridge::answer_on_ui([args = std::move(args)](const bridge::command_call&) {
          return resize_main_window(args.state, args.width, args.height);
        })(call, std::move(respond));
      }));
  return out;
}

}  // namespace qbk::shell
