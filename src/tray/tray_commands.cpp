// The tray's command rows. Apart from tray.cpp so the tray's pure tests link
// without the dispatcher.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/log.hpp"
#include "lib/command_registry.hpp"
#include "platform/ui_thread.hpp"
#include "tray/tray.hpp"

namespace qbk::tray {
namespace {

std::string invalid_args(std::string_view detail) {
  return fmt::format("invalid args `status` for command `set_tray_update_status`: {}", detail);
}

}  // namespace

void register_tray_commands() {
  lib::register_command_handler("set_tray_update_status", [](const lib::command_call& call) -> result<nlohmann::json> {
    if (call.window != "main") {
      config::log_line(fmt::format("[security] blocked command from window='{}' allowed=[\"main\"]", call.window));
      return fail("window", "This action is not available from this window.");
    }
    const auto it = call.args.find("status");
    if (it == call.args.end())
      return fail("args", invalid_args("command set_tray_update_status missing required key status"));
    if (!it->is_string())
      return fail("args", invalid_args(fmt::format("invalid type: {}, expected a string", it->type_name())));
    const std::string status = it->get<std::string>();
    if (!update_status_text(status)) {
      auto refused = set_tray_update_status(status);
      return fail(refused.error());
    }
    if (platform::on_ui_thread()) {
      auto set = set_tray_update_status(status);
      if (!set) return fail(set.error());
      return nullptr;
    }
    // Called off the ui thread: hand the change over rather than wait for it.
    platform::post_to_ui([status] {
      if (auto set = set_tray_update_status(status); !set)
        config::log_line(fmt::format("[tray] update line not changed: {}", set.error().describe()));
    });
    return nullptr;
  });
}

}  // namespace qbk::tray
