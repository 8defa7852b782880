// Which window may use which shell operation ("plugin:<component>|<op>").
//
// Product commands are not in this table; the command dispatcher's window
// guard decides those. Everything here is pure and any-thread.
#pragma once

#include <string_view>

namespace qbk::shell {

// true when `key` names a shell operation (starts with "plugin:").
bool is_shell_operation(std::string_view key);

// true when a capability grants `key` to the window `label`. Unknown
// operations are granted to nobody.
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

// "copilot" or "copilot-<n>" with n in 2..32.
bool is_copilot_label(std::string_view label);
bool is_copilot_clone_label(std::string_view label);

}  // namespace qbk::shell
