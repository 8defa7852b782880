#include "updater/commands.hpp"

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "activity/update_guard.hpp"
#include "bridge/command_declaration.hpp"
#include "updater/updater.hpp"

namespace qbk::updater {

std::vector<bridge::command_declaration> updater_commands(update_runner& runner) {
  using bridge::command_call;
  using nlohmann::json;
  std::vector<bridge::command_declaration> out;
  out.push_back(bridge::declare({.name = "begin_update_install"}, [](const command_call&) -> result<json> {
    return bridge::null_on_success(activity::begin_update_install());
  }));
  out.push_back(bridge::declare({.name = "end_update_install"}, [](const command_call&) -> result<json> {
    return bridge::null_on_success(activity::end_update_install());
  }));
  // The page's update steps: handed from the ui thread to the updater's own
  // thread (a check or a download takes seconds), which answers when done.
  struct step {
    std::string_view name;
    std::string_view op;
    bool checks;  // answers a check_answer or null; the other steps answer null
  };
  static constexpr std::array<step, 4> steps{{
      {"plugin:updater|check", "check", true},
      {"plugin:updater|download", "download", false},
      {"plugin:updater|install", "install", false},
      {"plugin:updater|download_and_install", "download_and_install", false},
  }};
  for (const auto& s : steps) {
    bridge::command_row row{
        .name = s.name, .kind = bridge::command_kind::ui, .on_refusal = bridge::refusal_answer::not_allowed};
    if (s.checks) row = bridge::returns<std::optional<check_answer>>(std::move(row));
    out.push_back(bridge::declare_deferred(
        std::move(row), [&runner, op = s.op](const command_call& call, bridge::command_responder respond) {
          runner.run(call.window, op, call.args, std::move(respond));
        }));
  }
  return out;
}

}  // namespace qbk::updater
