/*
 * Exposes the remembered foreground application to the command bridge: one handler returns its
 * name, or null when unknown, and the other brings its window back.
 */
#include "foreground/commands.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "bridge/command_declaration.hpp"
#include "foreground/foreground.hpp"

namespace qbk::foreground {

using nlohmann::json;

std::vector<bridge::command_declaration> foreground_commands() {
  return {
      bridge::declare(bridge::returns<std::optional<std::string>>({.name = "get_last_foreground_app"}),
                      [](const bridge::command_call&) -> result<json> {
                        auto app = get_last_foreground_app();
                        return app ? json(*app) : json(nullptr);
                      }),
      bridge::declare({.name = "restore_foreground_window"}, [](const bridge::command_call&) -> result<json> {
        // The command answers null whether or not a window was remembered, and polls for the focus
        // change for about 50 ms at most.
        restore_foreground_window(std::chrono::milliseconds(50));
        return json(nullptr);
      }),
  };
}

}  // namespace qbk::foreground
