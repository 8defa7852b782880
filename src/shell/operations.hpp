// The shell operations ("plugin:<component>|<op>"): one table whose rows name
// the operation, the windows granted it and what it does.
//
// Product commands are not in this table; the command dispatcher's window
// rules decide those. The grants are pure and any-thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace qbk::shell {

// true when `key` names a shell operation (starts with "plugin:").
bool is_shell_operation(std::string_view key);

// true when the operation's row grants `key` to the window `label`. Unknown
// operations and unknown windows are granted to nobody.
bool operation_granted(std::string_view label, std::string_view key);

// The one rule for what a window may hand to the desktop's default handler,
// the same as the pages' `openExternal`: the opener's `open_url` and a link
// that asks for a new window both go through it. Allowed: an https page of
// the product's web site (the host of `site_url`, bare or with "www.", any
// letter case; no user part) or a "mailto:" link (any letter case) whose
// recipient, up to "?", trimmed and lower-cased, is `support_email`. The
// target is trimmed of blanks first; anything else (http, tel, other hosts
// and schemes, control characters) is refused.
bool external_target_allowed(std::string_view target, std::string_view site_url, std::string_view support_email);

// ui thread. One shell operation from window `label`, already checked
// against the window's grants.
result<nlohmann::json> run_shell_operation(const std::string& label, std::string_view key,
                                           const nlohmann::json& args);

}  // namespace qbk::shell
