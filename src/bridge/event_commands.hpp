// The pages' event operations ("plugin:event|listen/unlisten/emit/emit_to"),
// declared as the other commands are. The listeners themselves are kept by
// the page's own bridge script, so listen and unlisten only say whether the
// window may; emit and emit_to send through emit_event / emit_event_to.
#pragma once

#include <string_view>
#include <vector>

#include "bridge/command_declaration.hpp"

namespace qbk::bridge {

// The operation whose window rule also decides a page's event relay (the
// bridge's own emit message).
inline constexpr std::string_view event_relay_operation = "plugin:event|emit";

// any thread. The four event operations: listen and unlisten from every
// window (the sign-in hint may only listen), emit and emit_to from every
// window but the sign-in hint; all run on the ui thread.
std::vector<command_declaration> event_commands();

}  // namespace qbk::bridge
