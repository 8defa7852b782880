// The shell's own commands.
#include <functional>
#include <string>

#include "bridge/command_registry.hpp"
#include "platform/ui_thread.hpp"
#include "shell/shell.hpp"

namespace qbk::shell {
using nlohmann::json;

nlohmann::json platform_capabilities() {
  return {
      {"os", "linux"},
      {"system_audio", true},
      {"stealth_mode", true},
      {"default_dictation_hotkey", "F8"},
      {"answer_hotkey", "Alt+H"},
      {"capture_exclusion", false},
  };
}

void register_shell_commands() {
  bridge::register_command_handler("get_platform_capabilities",
                                   [](const bridge::command_call&) -> result<json> { return platform_capabilities(); });
  // The handlers run where the dispatcher calls them; window changes are
  // applied on the ui thread, where these run their GTK work.
  auto on_ui_answer = [](std::function<result<json>()> work) {
    return [work = std::move(work)](const bridge::command_call&) -> result<json> {
      if (platform::on_ui_thread()) return work();
      platform::post_to_ui([work] { (void)work(); });
      return json(nullptr);
    };
  };
  bridge::register_command_handler("resize_main_window", [](const bridge::command_call& call) -> result<json> {
    std::string state = call.args.value("state", std::string());
    double width = call.args.value("width", 0.0), height = call.args.value("height", 0.0);
    if (platform::on_ui_thread()) return resize_main_window(state, width, height);
    platform::post_to_ui([state, width, height] { (void)resize_main_window(state, width, height); });
    return json(nullptr);
  });
  bridge::register_command_handler("show_oauth_hint_window", on_ui_answer(place_oauth_hint_window));
  bridge::register_command_handler("hide_oauth_hint_window", on_ui_answer(park_oauth_hint_window));
}

}  // namespace qbk::shell
