#include "foreground/commands.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "bridge/command_registry.hpp"
#include "foreground/foreground.hpp"

namespace qbk::foreground {

using nlohmann::json;

void register_foreground_commands() {
  bridge::register_command_handler("get_last_foreground_app", [](const bridge::command_call&) -> result<json> {
    auto app = get_last_foreground_app();
    return app ? json(*app) : json(nullptr);
  });
  bridge::register_command_handler("restore_foreground_window", [](const bridge::command_call&) -> result<json> {
    restore_foreground_window(std::chrono::milliseconds(50));
    return json(nullptr);
  });
}

}  // namespace qbk::foreground
