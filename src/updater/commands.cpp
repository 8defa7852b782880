#include "updater/commands.hpp"

#include <nlohmann/json.hpp>

#include "activity/update_guard.hpp"
#include "bridge/command_declaration.hpp"

namespace qbk::updater {

std::vector<bridge::command_declaration> update_install_commands() {
  using bridge::command_call;
  using nlohmann::json;
  std::vector<bridge::command_declaration> out;
  out.push_back(bridge::declare({.name = "begin_update_install"}, [](const command_call&) -> result<json> {
    return bridge::null_on_success(activity::begin_update_install());
  }));
  out.push_back(bridge::declare({.name = "end_update_install"}, [](const command_call&) -> result<json> {
    return bridge::null_on_success(activity::end_update_install());
  }));
  return out;
}

}  // namespace qbk::updater
