// The hotkey and overlay commands. The dispatcher has already applied each
// command's window rule and checked its arguments; the handlers get them
// decoded.
#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/command_declaration.hpp"
#include "hotkey/hotkey_system.hpp"
#include "hotkey/hotkey_text.hpp"

namespace qbk::hotkey {
namespace {

// check_hotkey_conflict and set_hotkey.
struct hotkey_key_call {
  std::string key;
};

struct notify_overlay_call {
  std::string state;
};

}  // namespace
}  // namespace qbk::hotkey

// An explicit specialization has to stand in a namespace that encloses qbk::common, so qbk::hotkey
// is closed above and reopened below. It must also come before hotkey_commands(), where
// declare<hotkey_key_call> makes use of it.
template <>
struct qbk::common::record_spec<qbk::hotkey::hotkey_key_call> {
  using R = qbk::hotkey::hotkey_key_call;
  static constexpr std::string_view name = "HotkeyKeyArgs";
  // Maps the argument "key" to R::key. It is required, so the handlers need no case for a missing
  // key.
  static constexpr std::array fields{field<&R::key>("key", required)};
};

template <>
struct qbk::common::record_spec<qbk::hotkey::notify_overlay_call> {
  using R = qbk::hotkey::notify_overlay_call;
  static constexpr std::string_view name = "NotifyOverlayArgs";
  static constexpr std::array fields{field<&R::state>("state", required)};
};

namespace qbk::hotkey {

using nlohmann::json;

// The handlers capture nothing, so the returned declarations can outlive this call.
std::vector<bridge::command_declaration> hotkey_commands() {
  std::vector<bridge::command_declaration> out;
  // A refused call is declared to answer null, the same value as a key with no warning gives.
  out.push_back(bridge::declare<hotkey_key_call>(
      bridge::returns<std::optional<std::string>>({.name = "check_hotkey_conflict", .on_refusal = bridge::refusal_answer::null_value}),
      [](const bridge::command_call&, hotkey_key_call args) -> result<json> {
        auto warning = check_hotkey_conflict(args.key);
        return warning ? json(*warning) : json(nullptr);
      }));
  out.push_back(
      bridge::declare(bridge::returns<std::string>({.name = "get_hotkey"}), [](const bridge::command_call&) -> result<json> {
        auto text = get_hotkey();
        // A failed read is passed on as the command's error and not shown as an empty hotkey.
        if (!text) return fail(text.error());
        return json(*text);
      }));
  out.push_back(bridge::declare<hotkey_key_call>({.name = "set_hotkey"},
                                                 [](const bridge::command_call&, hotkey_key_call args) -> result<json> {
                                                   // Success has no value of its own and becomes null;
                                                   // an error from set_hotkey reaches the caller.
                                                   return bridge::null_on_success(set_hotkey(args.key));
                                                 }));
  out.push_back(bridge::declare({.name = "trigger_hotkey_self_heal"}, [](const bridge::command_call&) -> result<json> {
    // The text names the source of the request. The command answers null and does not tell whether
    // the heal worked.
    self_heal("manual trigger from UI");
    return json(nullptr);
  }));
  out.push_back(
      bridge::declare<notify_overlay_call>({.name = "notify_overlay", .on_refusal = bridge::refusal_answer::null_value},
                                           [](const bridge::command_call&, notify_overlay_call args) -> result<json> {
                                             notify_overlay(args.state);
                                             return json(nullptr);
                                           }));
  return out;
}

}  // namespace qbk::hotkey
