// The tray's command rows. Apart from tray.cpp so the tray's pure tests link
// without the dispatcher.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "bridge/command_registry.hpp"
#include "platform/ui_thread.hpp"
#include "tray/tray.hpp"

namespace qbk::tray {

void register_tray_commands() {
  // The dispatcher has applied the window rule (main) and checked `status`
  // against the seven names before this runs.
  bridge::register_command_handler("set_tray_update_status", [](const bridge::command_call& call) -> result<nlohmann::json> {
    const auto it = call.args.find("status");
    const std::string status = it != call.args.end() && it->is_string() ? it->get<std::string>() : std::string();
    if (!update_status_text(status)) return fail(set_tray_update_status(status).error());
    if (platform::on_ui_thread()) {
      auto set = set_tray_update_status(status);
      if (!set) return fail(set.error());
      return nullptr;
    }
    // Commands run off the ui thread and must never wait for it: the change is
    // handed over, and a toolkit failure can only be logged.
    platform::post_to_ui([status] {
      if (auto set = set_tray_update_status(status); !set)
        common::log_line(fmt::format("[tray] update line not changed: {}", set.error().describe()));
    });
    return nullptr;
  });
}

}  // namespace qbk::tray
