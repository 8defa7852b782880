// The commands of the foreground application remembered at each hotkey
// press: which program it was, and bringing it back before a paste.
#pragma once

#include <vector>

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::foreground {

// any thread. get_last_foreground_app and restore_foreground_window.
std::vector<bridge::command_declaration> foreground_commands();

}  // namespace qbk::foreground
