// Which window may use which shell operation ("plugin:<component>|<op>").
//
// Product commands are not in this table; the command dispatcher's window
// guard decides those. Everything here is pure and any-thread.
#pragma once

#include <string_view>

namespace qbk::bridge {

// true when `key` names a shell operation (starts with "plugin:").
bool is_shell_operation(std::string_view key);

// true when a capability grants `key` to the window `label`. Unknown
// operations are granted to nobody.
bool operation_granted(std::string_view label, std::string_view key);

// The opener's URL scope: http, https, mailto and tel only.
bool opener_url_allowed(std::string_view url);

}  // namespace qbk::bridge
