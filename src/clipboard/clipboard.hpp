// Putting a transcript into the application in front: through the clipboard
// and a synthesized paste keystroke, with the user's clipboard text put back
// afterwards; and the undo keystroke that takes it back out.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::clipboard {

struct paste_timing {
  std::chrono::milliseconds before_keystroke{50};
  // The target fetches the text from us after the keystroke arrives; the old
  // text goes back once it has, or after this long at the latest.
  std::chrono::milliseconds fetch_wait{1000};
  // Some targets fetch more than once for one paste (Chromium and the
  // programs built on it read the text twice, and paste nothing when it has
  // changed in between): the old text goes back once no further fetch came
  // for this long (still within fetch_wait).
  std::chrono::milliseconds fetch_settle{150};
};

// Worker thread (never the ui thread); blocking, about 50 ms plus the target's
// fetches and fetch_settle. Errors: "Failed to set clipboard text: {}", the
// keystroke's errors.
result<void> paste_via_clipboard(const std::string& text, const paste_timing& timing = {});

// Worker thread; blocking. Ctrl + the key of ch in the current layout (a
// letter the layout lacks: the key where a US keyboard has it); with
// Shift too when the foreground application is a terminal emulator and
// terminal_aware is set (terminals paste with Ctrl+Shift+V).
result<void> send_ctrl_shortcut(char ch, bool terminal_aware = false);

// Whether a WM_CLASS ("instance.class") belongs to a terminal emulator.
bool is_terminal_class(std::string_view wm_class);

// Worker thread. The commands' bodies, with their log lines.
result<void> paste_text(const std::string& text);
result<void> send_undo_keystroke();

// any thread. paste_text and send_undo_keystroke.
std::vector<bridge::command_declaration> clipboard_commands();

}  // namespace qbk::clipboard
