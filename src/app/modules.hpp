// Plugs every subsystem's commands into the dispatcher.
#pragma once

#include <memory>
#include <vector>

#include "bridge/dispatch.hpp"

namespace qbk::interview {
class assistant;
}

namespace qbk::app {

// any thread. Every module's command declarations, in the list's order,
// with the owners given captured (they must outlive the dispatcher).
std::vector<bridge::command_declaration> command_declarations(interview::assistant& interview);

// main thread, at start-up (and in tests): the handlers of the modules that
// still register theirs by name, for the rows command_table.cpp keeps. The
// owners given must outlive every command (until shut_down).
void register_modules(interview::assistant& interview);

// main thread, at start-up, before the first window loads its page: the
// dispatcher of every module's commands (register_modules, then the table
// assembled from command_declarations).
std::unique_ptr<bridge::command_dispatcher> make_command_dispatcher(interview::assistant& interview);

}  // namespace qbk::app
