#include "permissions/permissions.hpp"

#include <string>

#include "audio/recording.hpp"
#include "bridge/command_registry.hpp"

namespace qbk::permissions {
using nlohmann::json;

json permission_status() {
  json status = json::object();
  status["microphone"] = "not_required";
  status["screen"] = "not_required";
  status["accessibility"] = "not_required";
  return status;
}

result<void> request_permission(std::string_view kind, const std::function<result<void>()>& open_settings) {
  if (kind != "microphone") return fail("permissions", std::string(k_permission_not_required_text));
  return open_settings();
}

void register_permission_commands() {
  using bridge::command_call;
  bridge::register_command_handler("get_permission_status",
                                [](const command_call&) -> result<json> { return permission_status(); });
  bridge::register_command_handler("request_permission", [](const command_call& call) -> result<json> {
    auto it = call.args.find("kind");
    if (it == call.args.end() || !it->is_string()) return fail("args", "missing text argument kind");
    if (auto r = request_permission(it->get_ref<const std::string&>(), audio::open_privacy_settings); !r) return fail(r.error());
    return nullptr;
  });
}

}  // namespace qbk::permissions
