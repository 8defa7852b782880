// The tray's command rows. Apart from tray.cpp so the tray's pure tests link
// without the dispatcher.
#include <array>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "bridge/command_declaration.hpp"
#include "platform/ui_thread.hpp"
#include "tray/tray.hpp"

namespace qbk::tray {
namespace {

struct set_tray_update_status_call {
  std::string status;  // one of the seven update-status names
};

}  // namespace
}  // namespace qbk::tray

template <>
struct qbk::common::record_spec<qbk::tray::set_tray_update_status_call> {
  using R = qbk::tray::set_tray_update_status_call;
  static constexpr std::string_view name = "SetTrayUpdateStatusArgs";
  static constexpr std::array fields{field<&R::status>("status", required)};
};

namespace qbk::tray {

std::vector<bridge::command_declaration> tray_commands() {
  std::vector<bridge::command_declaration> out;
  // The dispatcher has applied the window rule (main) and checked `status`
  // against the seven names before this runs.
  out.push_back(bridge::declare<set_tray_update_status_call>(
      {.name = "set_tray_update_status"},
      [](const bridge::command_call&, set_tray_update_status_call args) -> result<nlohmann::json> {
        const std::string status = std::move(args.status);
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
      },
      {{"status", bridge::arg_type::tray_update_status}}));
  return out;
}

}  // namespace qbk::tray
