// Calls a command through the test program's dispatcher as a page does and waits for the
// answer.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/commands.hpp"
#include "bridge/dispatch.hpp"

namespace qbk::test {

// The test program's dispatcher: the table and the declared handlers as the
// app assembles them (app::command_declarations); the modules that register
// their handlers by name do so in the test's set-up, as before.
bridge::command_dispatcher& commands();

// The command's answer; a command that does not answer within 30 s fails the
// test and gives an empty reply (a late answer is dropped safely).
bridge::command_reply call(std::string_view window, std::string_view name,
                        const nlohmann::json& args = nlohmann::json::object());
// The same through a dispatcher of the test's own (commands bound to an
// owner the test made).
bridge::command_reply call(const bridge::command_dispatcher& through, std::string_view window, std::string_view name,
                           const nlohmann::json& args = nlohmann::json::object());

}  // namespace qbk::test
