// What a command's handler is: the call it gets and how it answers.
//
// A module declares each command with its handler (command_declaration.hpp);
// the dispatcher runs the row's checks and the window rule before the
// handler, and a row without a handler answers "Not available in this build
// yet."
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace qbk::bridge {

struct command_call {
  std::string window;    // label of the calling window, bound natively
  std::string name;      // the command name
  nlohmann::json args;   // arguments, already checked against the row's schema
  // The arguments read into the handler's record, when the handler registered
  // a reader for them (typed_commands.hpp); null otherwise.
  std::shared_ptr<std::any> decoded;
};

// Reads a call's checked arguments into the record its handler takes. It
// runs where the row's checks run, before the window rule, and stands in for
// the row's check of a record-typed argument (the settings record), so that
// record is read once per call. Its error's message is the reader's text.
using argument_reader = std::function<result<std::shared_ptr<std::any>>(const nlohmann::json&)>;

// The error's message is the user-facing sentence (or short code) sent to the page.
using command_handler = std::function<result<nlohmann::json>(const command_call&)>;

// The answer of a call whose work finishes on another thread (the ui thread,
// for window changes). Any thread; the first call answers the page, later
// ones are ignored. When every copy is dropped without a call (the ui loop
// ended before the work ran), the page gets "Quillbrook is closing.".
using command_responder = std::function<void(result<nlohmann::json>)>;

// Starts the work and returns at once; nobody waits for the answer, so a
// handler that posts to the ui thread never blocks a command thread on it.
// An exception thrown before it returns is answered like a plain handler's.
using deferred_command_handler = std::function<void(const command_call&, command_responder)>;

}  // namespace qbk::bridge
