// The check before a page may have the browser opened at a sign-in address:
// only the hosted authentication service's authorize endpoint over https.
//
// The address is parsed by a narrow reading of the WHATWG URL rules (what
// browsers do with the text): leading and trailing C0 controls and spaces
// dropped, tabs and line breaks removed anywhere, scheme and host
// lower-cased, "\" read as "/", userinfo and port split off, and dot
// segments (also written %2e) resolved. The browser is then given the
// parsed address written out again, never the raw text, so what it opens is
// exactly what was checked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qbk::oauth_loopback {

struct parsed_url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // as written (percent-encoded)
  std::string password;
  bool has_authority = false;  // "//" and an authority were written (the host may still be "")
  std::string host;      // lower case; "" when the URL has none
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  std::string path;      // dot segments resolved; "/" at least for http(s)
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The URL written out again.
  std::string serialize() const;
};

// pure. An absolute URL, or the parser's description ("relative URL without
// a base", "empty host", "invalid port number", "invalid domain character",
// "invalid international domain name", "invalid IPv6 address").
result<parsed_url> parse_absolute_url(std::string_view text);

// pure. The address to open, or the refusal text: "invalid url: ...",
// "oauth url must be https: {scheme}", "oauth url must not carry a user name
// or password", "oauth url must be on {host}, got: {host}", "oauth url must
// target /auth/v1/authorize, got: {path}". `auth_host` is the hosted
// service's host; plain http is accepted only when `allow_http` (a loopback
// stand-in of the hosted service).
result<std::string> check_authorize_url(std::string_view text, std::string_view auth_host, bool allow_http);

}  // namespace qbk::oauth_loopback
