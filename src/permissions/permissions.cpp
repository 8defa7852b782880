#include "permissions/permissions.hpp"

#include <array>
#include <string>

#include "audio/recording.hpp"
#include "bridge/typed_commands.hpp"

namespace qbk::permissions {
namespace {

struct request_permission_call {
  std::string kind;
};

}  // namespace
}  // namespace qbk::permissions

template <>
struct qbk::common::record_spec<qbk::permissions::request_permission_call> {
  using R = qbk::permissions::request_permission_call;
  static constexpr std::string_view name = "RequestPermissionArgs";
  static constexpr std::array fields{field<&R::kind>("kind", required)};
};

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
  bridge::register_command<request_permission_call>(
      "request_permission", [](const command_call&, request_permission_call args) -> result<json> {
        if (auto r = request_permission(args.kind, audio::open_privacy_settings); !r) return fail(r.error());
        return nullptr;
      });
}

}  // namespace qbk::permissions
