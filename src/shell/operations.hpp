// The shell's operations ("plugin:<component>|<op>": window, app,
// autostart, opener, process), declared as the other commands are: each
// row's window rule is what the window may do, and each runs on the ui
// thread (command_kind::ui). A refused window gets "{op} is not allowed in
// this window".
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::shell {

// any thread. The program a restart starts instead of the running one (the
// installed one after an update install), or nullopt for the running one.
using installed_program_fn = std::function<std::optional<std::filesystem::path>()>;

// any thread. The operations' declarations; `installed_program` is asked by
// plugin:process|restart (app/ passes the updater's).
std::vector<bridge::command_declaration> operation_commands(installed_program_fn installed_program);

// The one rule for what a window may hand to the desktop's default handler,
// the same as the pages' `openExternal`: the opener's `open_url` and a link
// that asks for a new window both go through it. Allowed: an https page of
// the product's web site (the host of `site_url`, bare or with "www.", any
// letter case; no user part) or a "mailto:" link (any letter case) whose
// recipient, up to "?", trimmed and lower-cased, is `support_email`. The
// target is trimmed of blanks first; anything else (http, tel, other hosts
// and schemes, control characters) is refused.
bool external_target_allowed(std::string_view target, std::string_view site_url, std::string_view support_email);

}  // namespace qbk::shell
