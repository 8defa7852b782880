#include "lib/surface_commands.hpp"

#include "config/config.hpp"
#include "lib/command_registry.hpp"

namespace qbk::lib {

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

void register_surface_commands() {
  register_command_handler("get_platform_capabilities",
                           [](const command_call&) -> result<nlohmann::json> { return platform_capabilities(); });

  // The load does the work: it re-reads config.json, clears the unreadable
  // flag when every stored secret decodes, and re-saves a secret still stored
  // in the clear. The page learns the outcome from load_config.
  register_command_handler("retry_credential_storage", [](const command_call&) -> result<nlohmann::json> {
    (void)config::read_config();
    return nullptr;
  });

  // read_config answers the secrets empty while they cannot be read, so an
  // unreadable store reads as not connected.
  register_command_handler("calendar_connection_status", [](const command_call&) -> result<nlohmann::json> {
    auto cfg = config::read_config();
    return nlohmann::json{{"connected", !cfg.google_calendar_refresh_token.empty()}};
  });
}

}  // namespace qbk::lib
