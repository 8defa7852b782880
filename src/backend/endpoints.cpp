/*
 * Settles the addresses the backend talks to: built-in defaults with environment overrides laid
 * over them. The loader walks a table that pairs each URL variable with the member it sets, trims
 * and checks the value, then stores it or logs why it was ignored. A rejected override costs only
 * that one setting. The process-wide copy is built on first use and stays constant, so later
 * changes to the environment have no effect.
 */
#include "backend/endpoints.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "common/log.hpp"

namespace qbk::backend {
namespace {

// One URL-valued setting. The anon key and the support address have no row because they are not
// URLs; the loader reads them after the table.
struct field {
  const char* env;
  std::string endpoints::*member;
  bool websocket;  // ws/wss instead of http/https
  bool pattern;    // a CSP host pattern ("https://*.example.com"), not a URL
};

constexpr field fields[] = {
    {"QUILLBROOK_BACKEND_URL", &endpoints::backend_url, false, false},
    {"QUILLBROOK_AUTH_URL", &endpoints::auth_url, false, false},
    {"QUILLBROOK_DEEPGRAM_URL", &endpoints::deepgram_url, true, false},
    {"QUILLBROOK_GEMINI_URL", &endpoints::gemini_url, true, false},
    {"QUILLBROOK_GOOGLE_AUTH_URL", &endpoints::google_auth_url, false, false},
    {"QUILLBROOK_GOOGLE_TOKEN_URL", &endpoints::google_token_url, false, false},
    {"QUILLBROOK_GOOGLE_CALENDAR_URL", &endpoints::google_calendar_url, false, false},
    {"QUILLBROOK_SITE_URL", &endpoints::site_url, false, false},
    {"QUILLBROOK_PICTURE_HOST", &endpoints::picture_host, false, true},
};

std::string_view scheme_of(std::string_view url) {
  auto pos = url.find("://");
  return pos == std::string_view::npos ? std::string_view{} : url.substr(0, pos);
}

// The host part of "scheme://[user@]host[:port][/...]", brackets kept off IPv6.
std::string_view host_of(std::string_view url) {
  auto pos = url.find("://");
  if (pos == std::string_view::npos) return {};
  auto rest = url.substr(pos + 3);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.starts_with('[')) {
    // Colons inside an IPv6 address are not port separators, so "[::1]:8080" gives "::1". Without
    // a closing bracket the host comes back empty and the URL is refused.
    auto close = authority.find(']');
    return close == std::string_view::npos ? std::string_view{} : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

std::string strip_trailing_slashes(std::string s) {
  while (s.size() > 1 && s.back() == '/' && !s.ends_with("://")) s.pop_back();
  return s;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  // 127.a.b.c with decimal parts only.
  int dots = 0;
  // The prefix alone would also match a name such as 127.0.0.1.example.com. Requiring digits and
  // exactly three dots rules that out, and the short form 127.1 too.
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

std::string endpoint_url_problem(std::string_view url) {
  auto scheme = scheme_of(url);
  auto host = host_of(url);
  if (scheme.empty() || host.empty()) return "not an absolute URL";
  if (url.find_first_of(" \t\r\n\"'") != std::string_view::npos) return "contains blanks or quotes";
  // The pages' engine reads "\" as "/": "http://far.host\@127.0.0.1" is far.host
  // there, while the host read here would be the loopback one.
  if (url.find('\\') != std::string_view::npos) return "contains a backslash";
  if (scheme == "https" || scheme == "wss") return {};
  if (scheme == "http" || scheme == "ws") {
    if (is_loopback_host(host)) return {};
    return "plain http/ws is only allowed for loopback hosts";
  }
  return fmt::format("unsupported scheme {}", scheme);
}

// Designated initializers must follow the struct's member order. These values skip the trimming
// and checking that overrides get, so a new one must already be in its final form.
endpoints default_endpoints() {
  return endpoints{
      // The maker's own services are deployment settings: the built-in hosts
      // are reserved names that never resolve, so an unconfigured build fails
      // fast instead of sending anything to a stranger's server.
      .backend_url = "https://api.quillbrook.invalid",
      .auth_url = "https://auth.quillbrook.invalid",
      .auth_anon_key = "unconfigured-anon-key",
      .deepgram_url = "wss://api.deepgram.com/v1/listen",
      .gemini_url = "wss://generativelanguage.googleapis.com",
      .google_auth_url = "https://accounts.google.com/o/oauth2/v2/auth",
      .google_token_url = "https://oauth2.googleapis.com/token",
      .google_calendar_url = "https://www.googleapis.com/calendar/v3",
      .site_url = "https://quillbrook.invalid",
      .picture_host = "https://*.googleusercontent.com",
      .support_email = "support@quillbrook.app",
  };
}

endpoints endpoints_from_env(const std::function<std::optional<std::string>(const char*)>& getenv) {
  endpoints e = default_endpoints();
  for (const auto& f : fields) {
    auto value = getenv(f.env);
    if (!value || value->empty()) continue;
    std::string url = strip_trailing_slashes(*value);
    std::string problem = endpoint_url_problem(url);
    if (problem.empty()) {
      auto scheme = scheme_of(url);
      bool ws = scheme == "ws" || scheme == "wss";
      if (ws != f.websocket) problem = f.websocket ? "expected a ws:// or wss:// URL" : "expected an http:// or https:// URL";
    }
    if (problem.empty() && !f.pattern && url.find('*') != std::string::npos) problem = "wildcards are not allowed here";
    if (!problem.empty()) {
      common::log_line(fmt::format("[config] ignoring {}: {}", f.env, problem));
      continue;
    }
    e.*f.member = std::move(url);
  }
  if (auto key = getenv("QUILLBROOK_AUTH_ANON_KEY"); key && !key->empty()) e.auth_anon_key = *key;
  if (auto mail = getenv("QUILLBROOK_SUPPORT_EMAIL"); mail && !mail->empty()) {
    // One plain address: it is compared with link recipients and shown to pages.
    bool plain = mail->size() <= 254 && mail->find('@') != std::string::npos &&
                 mail->find_first_of(" \t\r\n\"<>,;?") == std::string::npos;
    if (plain) e.support_email = *mail;
    else common::log_line("[config] ignoring QUILLBROOK_SUPPORT_EMAIL: not a plain mail address");
  }
  return e;
}

const endpoints& endpoint_settings() {
  // A function-local static is initialised once even when several threads arrive together; the
  // others wait for it.
  static const endpoints settings = endpoints_from_env([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
  return settings;
}

nlohmann::json endpoints_json(const endpoints& e) {
  // A braced list of pairs that each start with a string becomes a JSON object. It is kept by
  // hand, so a new member of the record must be added here to reach the pages.
  return {
      {"backend_url", e.backend_url},
      {"hosted_url", e.auth_url},
      {"hosted_anon_key", e.auth_anon_key},
      {"deepgram_url", e.deepgram_url},
      {"gemini_url", e.gemini_url},
      {"google_auth_url", e.google_auth_url},
      {"google_token_url", e.google_token_url},
      {"google_calendar_url", e.google_calendar_url},
      {"site_url", e.site_url},
      {"picture_host", e.picture_host},
      {"support_email", e.support_email},
  };
}

}  // namespace qbk::backend
