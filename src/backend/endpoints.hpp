// Where the outside services live.
//
// Built-in defaults point at the production services; each may be overridden
// by an environment variable (the local stand-in and the tests point them at
// 127.0.0.1). Plain http/ws is accepted only for loopback hosts, so a stray
// variable can never send a token over an unencrypted link to another machine.
// The full list of variables is in docs/endpoints.md.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace qbk::backend {

struct endpoints {
  std::string backend_url;         // QUILLBROOK_BACKEND_URL: the maker's backend API base
  std::string auth_url;            // QUILLBROOK_AUTH_URL: hosted authentication and database project
  std::string auth_anon_key;       // QUILLBROOK_AUTH_ANON_KEY: the project's public (anon) key
  std::string deepgram_url;        // QUILLBROOK_DEEPGRAM_URL: live speech websocket
  std::string gemini_url;          // QUILLBROOK_GEMINI_URL: Gemini Live websocket
  std::string google_auth_url;     // QUILLBROOK_GOOGLE_AUTH_URL: OAuth authorization page
  std::string google_token_url;    // QUILLBROOK_GOOGLE_TOKEN_URL: OAuth token exchange
  std::string google_calendar_url; // QUILLBROOK_GOOGLE_CALENDAR_URL: Calendar API base
  std::string site_url;            // QUILLBROOK_SITE_URL: the product's web site (account, meetings pages)
  std::string picture_host;        // QUILLBROOK_PICTURE_HOST: user-picture host pattern for img-src
  std::string support_email;       // QUILLBROOK_SUPPORT_EMAIL: the one mail recipient a window may open
};

// The built-in values, untouched by the environment.
endpoints default_endpoints();

// Applies overrides from `getenv` (a lookup returning nullopt when unset) on
// top of the defaults. An override that is not an absolute http(s)/ws(s) URL,
// or that uses plain http/ws for a host other than loopback, is ignored with a
// log line; the default stays. Trailing slashes are dropped.
endpoints endpoints_from_env(const std::function<std::optional<std::string>(const char*)>& getenv);

// any thread. The process's settings, read from the environment once.
const endpoints& endpoint_settings();

// Checks one URL for use as an endpoint: "" when fine, else the reason.
std::string endpoint_url_problem(std::string_view url);

// true for localhost, 127.0.0.0/8 and [::1].
bool is_loopback_host(std::string_view host);

// What the pages get (window.__QBK_INTERNALS__.endpoints): every field, none
// of them secret (the anon key is public by design). Keys are snake_case;
// the hosted service's two are "hosted_url" and "hosted_anon_key".
nlohmann::json endpoints_json(const endpoints& e);

}  // namespace qbk::backend
