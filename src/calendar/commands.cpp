#include "calendar/commands.hpp"

#include <nlohmann/json.hpp>

#include "bridge/command_registry.hpp"
#include "config/config.hpp"

namespace qbk::calendar {

void register_calendar_commands() {
  // read_config answers the secrets empty while they cannot be read, so an
  // unreadable store reads as not connected.
  bridge::register_command_handler("calendar_connection_status",
                                   [](const bridge::command_call&) -> result<nlohmann::json> {
                                     auto cfg = config::read_config();
                                     return nlohmann::json{{"connected", !cfg.google_calendar_refresh_token.empty()}};
                                   });
}

}  // namespace qbk::calendar
