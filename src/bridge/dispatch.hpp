// Life cycle of the command threads behind dispatch_command (commands.hpp).
//
// The threads start with the first dispatch. At exit, main calls
// shutdown_commands before the windows are destroyed: new calls are then
// refused, queued ones answered with the closing text, running ones given a
// grace period, and the workers joined.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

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

}  // namespace qbk::bridge
