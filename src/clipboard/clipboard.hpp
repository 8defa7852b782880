// Putting a transcript into the application in front: through the clipboard
// and a synthesized paste keystroke, with the user's clipboard text put back
// afterwards; and the undo keystroke that takes it back out.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/keyboard.hpp"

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

// What a paste that no program fetched answers: the words stay on the
// clipboard (the old text is not put back) for the user to paste by hand.
inline constexpr const char* k_not_taken =
    "The window in front did not take the words. They are on the clipboard, ready to paste.";

// Worker thread (never the ui thread); blocking, about 50 ms plus the target's
// fetches and fetch_settle. Success only once the target fetched the text.
// Errors: "Failed to set clipboard text: {}", the keystroke's errors (the
// old text put back), k_not_taken when nothing fetched the text within
// fetch_wait (the text left on the clipboard).
result<void> paste_via_clipboard(const std::string& text, const paste_timing& timing = {});

// Worker thread; blocking. Ctrl + the key of ch in the current layout (a
// layout without the letter: platform::send_ctrl_shortcut's lent key);
// with Shift too when the foreground application is a terminal emulator and
// terminal_aware is set (terminals paste with Ctrl+Shift+V). Keep the answer
// until the target has handled the keystroke.
result<platform::sent_shortcut> send_ctrl_shortcut(char ch, bool terminal_aware = false);

// Whether a WM_CLASS ("instance.class") belongs to a terminal emulator.
bool is_terminal_class(std::string_view wm_class);

// Worker thread. The commands' bodies, with their log lines.
result<void> paste_text(const std::string& text);
result<void> send_undo_keystroke();

// any thread. paste_text and send_undo_keystroke.
std::vector<bridge::command_declaration> clipboard_commands();

}  // namespace qbk::clipboard
