#include "permissions/permissions.hpp"

#include <array>
#include <string>

#include "audio/recording.hpp"
#include "bridge/command_declaration.hpp"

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

std::vector<bridge::command_declaration> permission_commands() {
  std::vector<bridge::command_declaration> out;
  using bridge::command_call;
  out.push_back(
      bridge::declare({.name = "get_permission_status",
                       .result_ts = "{ microphone: \"not_determined\" | \"not_required\"; screen: \"not_determined\" | "
                                    "\"not_required\"; accessibility: \"not_determined\" | \"not_required\" }"},
                      [](const command_call&) -> result<json> { return permission_status(); }));
  out.push_back(bridge::declare<request_permission_call>(
      {.name = "request_permission", .kind = bridge::command_kind::task},
      [](const command_call&, request_permission_call args) -> result<json> {
        return bridge::null_on_success(request_permission(args.kind, audio::open_privacy_settings));
      }));
  out.push_back(bridge::declare({.name = "check_mic_permission"}, [](const command_call&) -> result<json> {
    return bridge::null_on_success(audio::check_mic_permission());
  }));
  out.push_back(bridge::declare({.name = "open_privacy_settings"}, [](const command_call&) -> result<json> {
    return bridge::null_on_success(audio::open_privacy_settings());
  }));
  return out;
}

}  // namespace qbk::permissions
