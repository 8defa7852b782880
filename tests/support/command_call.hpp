// Calls a command through the dispatcher as a page does and waits for the
// answer.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/commands.hpp"

namespace qbk::test {

// The command's answer; a command that does not answer within 30 s fails the
// test and gives an empty reply (a late answer is dropped safely).
bridge::command_reply call(std::string_view window, std::string_view name,
                        const nlohmann::json& args = nlohmann::json::object());

}  // namespace qbk::test
