// How a subsystem plugs its command implementations into the dispatcher.
//
// The dispatcher owns the table of all command names (kind, window rule,
// argument schema, answer on refusal); a subsystem only supplies the handler.
// A row without a handler answers "Not available in this build yet."
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace qbk::bridge {

struct command_call {
  std::string window;    // label of the calling window, bound natively
  std::string name;      // the command name
  nlohmann::json args;   // arguments, already checked against the row's schema
};

// The error's message is the user-facing sentence (or short code) sent to the page.
using command_handler = std::function<result<nlohmann::json>(const command_call&)>;

// any thread; called at start-up before the first dispatch (and by tests).
void register_command_handler(std::string_view name, command_handler handler);

}  // namespace qbk::bridge
