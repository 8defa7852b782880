/*
 * Answers the pages' permission queries with a constant status and turns a microphone request into
 * opening the settings. permission_commands binds the handlers to command names, while the record
 * and enum specializations describe the JSON form of their arguments and answers. No state is
 * kept.
 */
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

// A permission as the pages know it; on Linux every one is not_required.
enum class permission_state { not_determined, not_required };

// These defaults are the whole answer: permission_status serializes a freshly made object and sets
// nothing, so changing a default changes what the pages receive.
struct permission_status_answer {
  permission_state microphone = permission_state::not_required;
  permission_state screen = permission_state::not_required;
  permission_state accessibility = permission_state::not_required;
};

}  // namespace
}  // namespace qbk::permissions

// Stands outside qbk::permissions because a specialization must be declared in a namespace
// enclosing its template. The names follow the enumerators' order, not_determined at 0 and
// not_required at 1, so change both together.
template <>
struct qbk::common::string_enum<qbk::permissions::permission_state> {
  static constexpr std::array names{std::string_view("not_determined"), std::string_view("not_required")};
};

template <>
struct qbk::common::record_spec<qbk::permissions::permission_status_answer> {
  using R = qbk::permissions::permission_status_answer;
  static constexpr std::string_view name = "PermissionStatus";
  static constexpr std::array fields{
      field<&R::microphone>("microphone", required),
      field<&R::screen>("screen", required),
      field<&R::accessibility>("accessibility", required),
  };
};

template <>
struct qbk::common::record_spec<qbk::permissions::request_permission_call> {
  using R = qbk::permissions::request_permission_call;
  static constexpr std::string_view name = "RequestPermissionArgs";
  static constexpr std::array fields{field<&R::kind>("kind", required)};
};

namespace qbk::permissions {
using nlohmann::json;

json permission_status() { return common::to_json_value(permission_status_answer{}); }

// The comparison is exact, so "Microphone" or an empty string is refused too. For "microphone",
// `open_settings` must hold a callable, since calling an empty std::function throws.
result<void> request_permission(std::string_view kind, const std::function<result<void>()>& open_settings) {
  if (kind != "microphone") return fail("permissions", std::string(k_permission_not_required_text));
  return open_settings();
}

std::vector<bridge::command_declaration> permission_commands() {
  std::vector<bridge::command_declaration> out;
  using bridge::command_call;
  out.push_back(
      bridge::declare(bridge::returns<permission_status_answer>({.name = "get_permission_status"}),
                      [](const command_call&) -> result<json> { return permission_status(); }));
  // Any string passes as `kind` here; request_permission does the refusing, so "screen" ends in
  // its failure without opening anything.
  out.push_back(bridge::declare<request_permission_call>(
      {.name = "request_permission", .kind = bridge::command_kind::task},
      [](const command_call&, request_permission_call args) -> result<json> {
        return bridge::null_on_success(request_permission(args.kind, audio::open_privacy_settings));
      }));
  // This and the next command take no arguments and go straight to the audio code, bypassing
  // request_permission's check of the kind.
  out.push_back(bridge::declare({.name = "check_mic_permission"}, [](const command_call&) -> result<json> {
    return bridge::null_on_success(audio::check_mic_permission());
  }));
  out.push_back(bridge::declare({.name = "open_privacy_settings"}, [](const command_call&) -> result<json> {
    return bridge::null_on_success(audio::open_privacy_settings());
  }));
  return out;
}

}  // namespace qbk::permissions
