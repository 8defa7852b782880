// The pages' own scheme: every request is served from the embedded table.
#include <fmt/format.h>

#include "common/log.hpp"
#include "shell/assets.hpp"
#include "shell/shell_internal.hpp"

namespace qbk::shell {

// Every failure of serve_asset becomes the same plain 404, and its reason goes only to the log.
// Reads rt().policy, which start_shell sets before web_shell_init hands this hook over.
platform::scheme_reply serve(const std::string& path) {
  auto served = serve_asset(embedded_assets(), path, rt().policy, random_nonce);
  if (!served) {
    common::log_line(fmt::format("[assets] {}", served.error().describe()));
    return {404, "text/plain; charset=utf-8", "Not found", {}};
  }
  platform::scheme_reply r;
  r.content_type = served->content_type;
  r.body = std::move(served->body);
  if (served->csp) r.headers.emplace_back("Content-Security-Policy", *served->csp);
  // Nothing is kept for a later load, so each one runs serve_asset again.
  r.headers.emplace_back("Cache-Control", "no-store");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return r;
}

}  // namespace qbk::shell
