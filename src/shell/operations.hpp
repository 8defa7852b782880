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

// The opener's URL scope: http, https, mailto and tel only.
bool opener_url_allowed(std::string_view url);

// ui thread. One shell operation from window `label`, already checked
// against the window's grants.
result<nlohmann::json> run_shell_operation(const std::string& label, std::string_view key,
                                           const nlohmann::json& args);

}  // namespace qbk::shell
