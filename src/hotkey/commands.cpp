// The hotkey and overlay commands. The dispatcher has already applied each
// command's window rule and checked its arguments.
#include <nlohmann/json.hpp>

#include "hotkey/hotkey_system.hpp"
#include "hotkey/hotkey_text.hpp"
#include "bridge/command_registry.hpp"

namespace qbk::hotkey {
namespace {

using nlohmann::json;

std::string string_arg(const bridge::command_call& call, const char* key) {
  auto it = call.args.find(key);
  return it != call.args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void register_hotkey_commands() {
  bridge::register_command_handler("check_hotkey_conflict", [](const bridge::command_call& call) -> result<json> {
    auto warning = check_hotkey_conflict(string_arg(call, "key"));
    return warning ? json(*warning) : json(nullptr);
  });
  bridge::register_command_handler("get_hotkey", [](const bridge::command_call&) -> result<json> {
    auto text = get_hotkey();
    if (!text) return fail(text.error());
    return json(*text);
  });
  bridge::register_command_handler("set_hotkey", [](const bridge::command_call& call) -> result<json> {
    auto r = set_hotkey(string_arg(call, "key"));
    if (!r) return fail(r.error());
    return json(nullptr);
  });
  bridge::register_command_handler("trigger_hotkey_self_heal", [](const bridge::command_call&) -> result<json> {
    self_heal("manual trigger from UI");
    return json(nullptr);
  });
  bridge::register_command_handler("notify_overlay", [](const bridge::command_call& call) -> result<json> {
    notify_overlay(string_arg(call, "state"));
    return json(nullptr);
  });
}

}  // namespace qbk::hotkey
