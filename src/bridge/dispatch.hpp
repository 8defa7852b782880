// Life cycle of the command threads behind dispatch_command (commands.hpp).
//
// The threads start with the first dispatch. At exit, main calls
// shutdown_commands before the windows are destroyed: new calls are then
// refused, queued ones answered with the closing text, running ones given a
// grace period, and the workers joined.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qbk::bridge {

// The answer of a row whose subsystem has not registered its handler.
inline constexpr std::string_view not_available_text = "Not available in this build yet.";
// The answer of a call that arrives or waits while the program shuts down.
inline constexpr std::string_view shutting_down_text = "Quillbrook is closing.";
// The answer when a handler throws (the detail goes to the log).
inline constexpr std::string_view unexpected_failure_text = "Something went wrong. Please try again.";

// main thread (never a command thread). Returns how many commands were still
// running when the grace period ran out; their threads are let go.
std::size_t shutdown_commands(std::chrono::milliseconds grace = std::chrono::seconds(3));

// any thread; for tests: accept commands again after shutdown_commands.
void reopen_commands();

// The names on one side of the table only: rows no subsystem registered a
// handler for (they answer not_available_text) and handlers registered under
// a name the table does not have (a misspelling; never reached). Both empty
// once every module has registered (modules_test holds the tree to that).
struct unmatched_command_names {
  std::vector<std::string> rows_without_handler;
  std::vector<std::string> handlers_without_row;
};

// any thread; after start-up's registrations.
unmatched_command_names unmatched_commands();

}  // namespace qbk::bridge
