// The window gate: which window may run which command.
//
// The dispatcher applies a row's rule before its handler runs; handlers that
// need a finer check (a clone-only operation, ...) call the guards themselves.
// The label is the one the shell bound to the web view, never one a page claims.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "bridge/command_table.hpp"

namespace qbk::bridge {

// The failure text of every refusal.
inline constexpr std::string_view window_refused_text = "This action is not available from this window.";

// any thread. Succeeds when `window` equals one of `allowed` byte for byte
// (the label "copilot" admits the primary copilot window only, never a
// clone). Otherwise logs
//   [security] blocked command from window='<label>' allowed=["a", "b"]
// and fails with window_refused_text.
result<void> ensure_window_allowed(std::string_view window, std::span<const std::string_view> allowed);
result<void> ensure_window_allowed(std::string_view window, std::initializer_list<std::string_view> allowed);

// any thread. Succeeds for "copilot" and every label that begins with
// "copilot-". Otherwise logs
//   [security] blocked copilot-scoped command from window='<label>'
// and fails with window_refused_text.
result<void> ensure_copilot_window(std::string_view window);

// any thread. Applies a rule with the guard calls above. Under
// main_or_any_copilot a copilot window passes after the first guard has
// logged its line; a refused window logs two lines.
result<void> apply_window_rule(window_rule rule, std::string_view window);

// pure, any thread. Whether the rule admits `window`, logging nothing (the
// rows that answer not_allowed write their own line).
bool window_rule_admits(window_rule rule, std::string_view window);

}  // namespace qbk::bridge
