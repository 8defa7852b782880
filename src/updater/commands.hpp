// The updater's commands: the page's update steps (check, download,
// install, download and install), and its marks around an install, so that
// no capture or dictation starts in between.
#pragma once

#include <vector>

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::updater {

// any thread. begin_update_install, end_update_install and the four
// "plugin:updater|..." steps (`main` only; run on the updater's thread).
std::vector<bridge::command_declaration> updater_commands();

}  // namespace qbk::updater
