// The copilot windows' commands: showing, hiding and meeting mode of the
// primary window, the clones, and stealth mode (the stored preference, and
// the taskbar state of `main` and the copilot windows, which follows it after
// each successful save).
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/command_declaration.hpp"
#include "bridge/windows.hpp"
#include "common/log.hpp"
#include "config/config.hpp"
#include "copilot_windows/copilot_windows.hpp"

namespace qbk::copilot_windows {
using nlohmann::json;

namespace {

void log(std::string_view message) { common::log_line(fmt::format("[copilot] {}", message)); }

// The theme is passed on unchecked: clone_page adds only exactly "dark" or "light" to the page
// address, so "Dark" or a missing theme both load plain copilot.html.
struct spawn_clone_call {
  std::optional<std::string> theme;
};

// Holds the full window label, such as "copilot-3", not the bare clone number.
struct close_clone_call {
  std::string label;
};

struct set_stealth_mode_call {
  bool enabled = false;
};

}  // namespace
}  // namespace qbk::copilot_windows

// The argument records: the rows take their keys, in order, from these.
template <>
struct qbk::common::record_spec<qbk::copilot_windows::meeting_copilot_args> {
  using R = qbk::copilot_windows::meeting_copilot_args;
  static constexpr std::string_view name = "OpenMeetingCopilotArgs";
  // Only the meeting context is marked required; meeting_copilot_payload turns each of the other
  // three into "" when it is left out.
  static constexpr std::array fields{
      field<&R::meeting_context>("meetingContext", required),
      field<&R::role>("role"),
      field<&R::profession>("profession"),
      field<&R::about_me>("aboutMe"),
  };
};

template <>
struct qbk::common::record_spec<qbk::copilot_windows::spawn_clone_call> {
  using R = qbk::copilot_windows::spawn_clone_call;
  static constexpr std::string_view name = "SpawnCopilotCloneArgs";
  static constexpr std::array fields{field<&R::theme>("theme")};
};

template <>
struct qbk::common::record_spec<qbk::copilot_windows::close_clone_call> {
  using R = qbk::copilot_windows::close_clone_call;
  static constexpr std::string_view name = "CloseCopilotCloneArgs";
  static constexpr std::array fields{field<&R::label>("label", required)};
};

template <>
struct qbk::common::record_spec<qbk::copilot_windows::set_stealth_mode_call> {
  using R = qbk::copilot_windows::set_stealth_mode_call;
  static constexpr std::string_view name = "SetStealthModeArgs";
  static constexpr std::array fields{field<&R::enabled>("enabled", required)};
};

namespace qbk::copilot_windows {

// Each handler does its logging, reading and argument checks on the command thread, then hands the
// window work to the ui thread through answer_on_ui. The responder moves along with that work, so
// it is answered once the window call has a result. The open_meeting_copilot row keeps a reference
// to the transcript, not a copy, so each call sees the lines present at that moment.
std::vector<bridge::command_declaration> copilot_window_commands(const meeting::live_transcript& transcript) {
  std::vector<bridge::command_declaration> out;
  using bridge::command_call;
  using bridge::command_responder;
  out.push_back(bridge::declare_deferred(
      {.name = "show_copilot_window"}, [](const command_call& call, command_responder respond) {
        log("show_copilot_window called");
        bridge::answer_on_ui([](const command_call&) { return show_copilot_window(); })(call, std::move(respond));
      }));
  out.push_back(
      bridge::declare_deferred({.name = "hide_copilot_window", .rule = bridge::window_rule::main_or_any_copilot},
                               bridge::answer_on_ui([](const command_call&) { return hide_copilot_window(); })));
  out.push_back(bridge::declare_deferred<meeting_copilot_args>(
      {.name = "open_meeting_copilot"},
      [&transcript](const command_call& call, meeting_copilot_args a, command_responder respond) {
        log("open_meeting_copilot called");
        // The transcript is taken here, off the ui thread; the window work follows there.
        json payload = meeting_copilot_payload(a, transcript);
        // Counts bytes, not characters: "é" in UTF-8 adds 2. Only this number goes to the log,
        // never the context itself.
        std::size_t context_bytes = a.meeting_context.size();
        // The closure owns the payload, because the handler's arguments may be gone by the time
        // the ui thread runs it.
        bridge::answer_on_ui([payload = std::move(payload), context_bytes](const command_call&) {
          return open_meeting_copilot(payload, context_bytes);
        })(call, std::move(respond));
      }));
  // The answer is the new clone's label, for example "copilot-2", which the caller can later give
  // to close_copilot_clone.
  out.push_back(bridge::declare_deferred<spawn_clone_call>(
      bridge::returns<std::string>({.name = "spawn_copilot_clone",
       .kind = bridge::command_kind::task,
       .rule = bridge::window_rule::any_copilot}),
      [](const command_call& call, spawn_clone_call a, command_responder respond) {
        log("spawn_copilot_clone called");
        // The settings file is read on this task's thread, never on the ui thread.
        bool stealth = config::read_config().stealth_mode;
        bridge::answer_on_ui([theme = std::move(a.theme), stealth](const command_call&) {
          return spawn_copilot_clone(theme, stealth);
        })(call, std::move(respond));
      }));
  out.push_back(bridge::declare_deferred<close_clone_call>(
      {.name = "close_copilot_clone", .kind = bridge::command_kind::task, .rule = bridge::window_rule::any_copilot},
      [](const command_call& call, close_clone_call a, command_responder respond) {
        const std::string& label = a.label;
        log(fmt::format("close_copilot_clone called label={}", common::escape_log_text(label)));
        // The primary window is tested first so that its caller is told which command to use.
        // Closing destroys a window, while hiding keeps the primary and parks it off screen.
        if (label == bridge::copilot_window) {
          return respond(fail("copilot", "Use hide_copilot_window for the primary overlay"));
        }
        // Only the prefix is checked. A label such as "copilot-99" with no window behind it passes
        // here, and close_copilot_clone then answers null, as it does for a clone that is already
        // gone.
        if (!label.starts_with(clone_prefix)) return respond(fail("copilot", "Not a copilot clone label"));
        // Although label is a reference into the arguments, capturing it by value copies the
        // string, so it outlives this handler.
        bridge::answer_on_ui([label](const command_call&) { return close_copilot_clone(label); })(call, std::move(respond));
      }));
  return out;
}

std::vector<bridge::command_declaration> stealth_commands(std::function<void(bool)> apply_taskbar) {
  std::vector<bridge::command_declaration> out;
  // A settings read that fails is returned as an error, so the caller can tell it from stealth
  // mode being off.
  out.push_back(bridge::declare(bridge::returns<bool>({.name = "get_stealth_mode"}),
                                [](const bridge::command_call&) -> result<json> {
                                  auto c = config::try_read_config();
                                  if (!c) return fail(c.error());
                                  return json(c->stealth_mode);
                                }));
  out.push_back(bridge::declare<set_stealth_mode_call>(
      {.name = "set_stealth_mode"},
      [apply_taskbar = std::move(apply_taskbar)](const bridge::command_call&,
                                                 set_stealth_mode_call args) -> result<json> {
        const bool enabled = args.enabled;
        auto saved = config::update_config([&](config::Config& c) { c.stealth_mode = enabled; });
        // Returning before the taskbar step keeps the windows in line with the stored preference
        // when the save fails.
        if (!saved) return fail(saved.error());
        // An empty std::function throws when called, so without a callback the preference is saved
        // and the taskbar is left alone.
        if (apply_taskbar) apply_taskbar(enabled);
        return json(nullptr);
      }));
  return out;
}

}  // namespace qbk::copilot_windows
