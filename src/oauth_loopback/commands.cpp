// The sign-in commands of the page bridge. The dispatcher has already checked
// the calling window (start, open, save_session and showing the hint: main;
// cancel and hiding the hint: main and oauth_hint; has_saved_session: main
// and the tray menu) and the argument values.
#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/command_declaration.hpp"
#include "oauth_loopback/authorize_url.hpp"
#include "oauth_loopback/signin_listener.hpp"
#include "platform/web_shell.hpp"
#include "backend/endpoints.hpp"
#include "config/config.hpp"
#include "shell/shell.hpp"

namespace qbk::oauth_loopback {
namespace {

struct authorize_url_call {
  std::string url;
};

struct save_session_call {
  std::string access_token;
  std::string refresh_token;
  std::string email;
};

}  // namespace
}  // namespace qbk::oauth_loopback

template <>
struct qbk::common::record_spec<qbk::oauth_loopback::authorize_url_call> {
  using R = qbk::oauth_loopback::authorize_url_call;
  static constexpr std::string_view name = "OpenOauthAuthorizeUrlArgs";
  static constexpr std::array fields{field<&R::url>("url", required)};
};

template <>
struct qbk::common::record_spec<qbk::oauth_loopback::save_session_call> {
  using R = qbk::oauth_loopback::save_session_call;
  static constexpr std::string_view name = "SaveSessionArgs";
  static constexpr std::array fields{
      field<&R::access_token>("accessToken", required),
      field<&R::refresh_token>("refreshToken", required),
      field<&R::email>("email", required),
  };
};

namespace qbk::oauth_loopback {
namespace {

// The signed-in session, kept in config.json. A save clears the "secrets
// unreadable" flag, and sets it again when the save fails.
result<nlohmann::json> save_session_cmd(const bridge::command_call&, save_session_call a) {
  bool was_unreadable = false;
  auto saved = config::update_config([&](config::Config& c) {
    was_unreadable = config::clear_secrets_unreadable();
    c.saved_access_token = a.access_token;
    c.saved_refresh_token = a.refresh_token;
    if (!a.email.empty()) c.last_email = a.email;
  });
  if (!saved && was_unreadable) config::set_secrets_unreadable(true);
  return bridge::null_on_success(saved);
}

result<nlohmann::json> has_saved_session_cmd(const bridge::command_call&) {
  auto c = config::try_read_config();
  if (!c) return fail(c.error());
  return nlohmann::json(!c->saved_access_token.empty());
}

}  // namespace
}  // namespace qbk::oauth_loopback

namespace qbk::oauth_loopback {

using nlohmann::json;

namespace {

// Where the sign-in listener waits, and the state its redirect must carry.
struct listener_answer {
  std::uint32_t port = 0;
  std::string state;
};

}  // namespace
}  // namespace qbk::oauth_loopback

template <>
struct qbk::common::record_spec<qbk::oauth_loopback::listener_answer> {
  using R = qbk::oauth_loopback::listener_answer;
  static constexpr std::string_view name = "SigninListener";
  static constexpr std::array fields{field<&R::port>("port", required), field<&R::state>("state", required)};
};

namespace qbk::oauth_loopback {

std::vector<bridge::command_declaration> oauth_loopback_commands(signin_listeners& listeners) {
  std::vector<bridge::command_declaration> out;
  out.push_back(bridge::declare(
      bridge::returns<listener_answer>({.name = "start_oauth_loopback", .kind = bridge::command_kind::task}),
      [&listeners](const bridge::command_call&) -> result<json> {
        auto started = listeners.start();
        if (!started) return fail(started.error());
        return common::to_json_value(listener_answer{started->port, started->state});
      }));
  out.push_back(bridge::declare({.name = "cancel_oauth_loopback",
                                 .kind = bridge::command_kind::task,
                                 .rule = bridge::window_rule::main_oauth_hint},
                                [&listeners](const bridge::command_call& call) -> result<json> {
                                  (void)listeners.cancel(call.window);
                                  return json(nullptr);
                                }));
  out.push_back(bridge::declare<authorize_url_call>(
      {.name = "open_oauth_authorize_url", .kind = bridge::command_kind::task},
      [](const bridge::command_call&, authorize_url_call a) -> result<json> {
        const std::string& auth_url = backend::endpoint_settings().auth_url;
        auto hosted = parse_absolute_url(auth_url);
        const std::string auth_host = hosted ? hosted->host : std::string();
        // Plain http only for a stand-in of the hosted service on this machine,
        // the one case the endpoint settings allow it.
        const bool allow_http = hosted && hosted->scheme == "http" && backend::is_loopback_host(hosted->host);
        auto target = check_authorize_url(a.url, auth_host, allow_http);
        if (!target) return fail(target.error());
        if (auto opened = platform::open_with_default_handler(*target); !opened) {
          return fail("opener", "opener failed: " + opened.error().message);
        }
        return json(nullptr);
      }));
  out.push_back(bridge::declare<save_session_call>({.name = "save_session", .carries_token = true}, save_session_cmd));
  out.push_back(bridge::declare(
      bridge::returns<bool>({.name = "has_saved_session", .rule = bridge::window_rule::main_tray_menu}),
      has_saved_session_cmd));
  // The sign-in hint, a window of the shell's: placed under the pointer while
  // the browser has the sign-in, parked when it ends.
  out.push_back(bridge::declare_deferred(
      {.name = "show_oauth_hint_window"},
      bridge::answer_on_ui([](const bridge::command_call&) { return shell::place_oauth_hint_window(); })));
  out.push_back(bridge::declare_deferred(
      {.name = "hide_oauth_hint_window", .rule = bridge::window_rule::main_oauth_hint},
      bridge::answer_on_ui([](const bridge::command_call&) { return shell::park_oauth_hint_window(); })));
  return out;
}

}  // namespace qbk::oauth_loopback
