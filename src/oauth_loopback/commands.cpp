// The sign-in commands of the page bridge. The dispatcher has already checked
// the calling window (start and open: main; cancel: main and oauth_hint) and
// the argument values.
#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/command_declaration.hpp"
#include "oauth_loopback/authorize_url.hpp"
#include "oauth_loopback/signin_listener.hpp"
#include "platform/web_shell.hpp"
#include "backend/endpoints.hpp"

namespace qbk::oauth_loopback {
namespace {

struct authorize_url_call {
  std::string url;
};

}  // namespace
}  // namespace qbk::oauth_loopback

template <>
struct qbk::common::record_spec<qbk::oauth_loopback::authorize_url_call> {
  using R = qbk::oauth_loopback::authorize_url_call;
  static constexpr std::string_view name = "OpenOauthAuthorizeUrlArgs";
  static constexpr std::array fields{field<&R::url>("url", required)};
};

namespace qbk::oauth_loopback {

using nlohmann::json;

std::vector<bridge::command_declaration> oauth_loopback_commands() {
  std::vector<bridge::command_declaration> out;
  out.push_back(bridge::declare({.name = "start_oauth_loopback",
                                 .kind = bridge::command_kind::task,
                                 .result_ts = "{ port: number; state: string }"},
                                [](const bridge::command_call&) -> result<json> {
                                  auto started = start_signin_listener();
                                  if (!started) return fail(started.error());
                                  return json{{"port", started->port}, {"state", started->state}};
                                }));
  out.push_back(bridge::declare({.name = "cancel_oauth_loopback",
                                 .kind = bridge::command_kind::task,
                                 .rule = bridge::window_rule::main_oauth_hint},
                                [](const bridge::command_call& call) -> result<json> {
                                  (void)cancel_signin_listener(call.window);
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
  return out;
}

}  // namespace qbk::oauth_loopback
