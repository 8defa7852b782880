// The updater's commands: the page's update steps (check, download,
// install, download and install), and its marks around an install, so that
// no capture or dictation starts in between.
#pragma once

#include <vector>

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::updater {

class update_runner;

// any thread. begin_update_install, end_update_install and the four
// "plugin:updater|..." steps (`main` only; run on `runner`'s thread, which
// must outlive the commands).
std::vector<bridge::command_declaration> updater_commands(update_runner& runner);

}  // namespace qbk::updater
