// The commands of the foreground application remembered at each hotkey
// press: which program it was, and bringing it back before a paste.
#pragma once

namespace qbk::foreground {

// start-up (app::register_modules). get_last_foreground_app and
// restore_foreground_window.
void register_foreground_commands();

}  // namespace qbk::foreground
