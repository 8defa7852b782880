// The update install's commands: the page says when it starts and ends
// installing, so that no capture or dictation starts in between.
#pragma once

#include <vector>

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::updater {

// any thread. begin_update_install and end_update_install.
std::vector<bridge::command_declaration> update_install_commands();

}  // namespace qbk::updater
