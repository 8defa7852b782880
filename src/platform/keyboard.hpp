// The keyboard as the hotkey system and the paste see it: a global shortcut
// registrar, a low-level key hook, the polled key state and synthesized
// keystrokes. Keys are named by virtual-key code (the Windows numbering, the
// program's neutral key identity); modifier masks use the hotkey bits
// (Ctrl 1, Shift 2, Alt 4, Win 8). Implemented over X11 in platform/x11/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qbk::platform {

// ---- Global shortcut registrar -------------------------------------------

struct shortcut_event {
  std::uint32_t id = 0;  // shortcut_id of the combination
  bool pressed = false;  // false: released
};

// Non-zero and distinct per combination.
std::uint32_t shortcut_id(std::uint32_t vk, std::uint32_t mask);

// Grabs key combinations for the whole desktop. Has its own display
// connection and event thread; on_event runs on that thread and must not
// block. Auto-repeat presses of a held combination are not reported. While a
// grabbed combination is held, the keyboard goes to the registrar (the keys
// do not reach the focused application), and further registered
// combinations pressed meanwhile are still reported.
class shortcut_registrar {
 public:
  // any thread. Fails when the display cannot be opened.
  static result<std::unique_ptr<shortcut_registrar>> create(std::function<void(shortcut_event)> on_event);
  ~shortcut_registrar();  // ungrabs everything and joins the event thread

  // any thread but on_event's. Fails with category "x11" when another program
  // holds the combination (code 10, BadAccess) or the key has no key code in
  // the current layout. Key codes follow layout changes by themselves; a key is
  // the one that types its character under the layout in force (a letter the
  // layout lacks: the key where a US keyboard has it).
  result<std::uint32_t> register_shortcut(std::uint32_t vk, std::uint32_t mask);
  result<void> unregister_shortcut(std::uint32_t vk, std::uint32_t mask);

  struct impl;

 private:
  explicit shortcut_registrar(std::unique_ptr<impl> p);
  std::unique_ptr<impl> p_;
};

// ---- Low-level key hook ---------------------------------------------------

struct key_hook_event {
  std::uint32_t vk = 0;   // 0x100 and above: a key without a virtual-key code
  bool down = false;
  bool injected = false;  // one of this program's own synthesized keystrokes
  std::uint32_t flags = 0;
};

// Every key press and release on the desktop, also while another client has
// grabbed the keyboard. Own display connection and thread; on_key runs on it,
// must not block and must not allocate much (it sees every key stroke).
class key_hook {
 public:
  // any thread. on_exit runs on the hook thread when it ends for any reason
  // other than the destructor (display lost).
  static result<std::unique_ptr<key_hook>> start(std::function<void(const key_hook_event&)> on_key,
                                                 std::function<void()> on_exit = {});
  ~key_hook();  // stops and joins the thread
  bool running() const;

  struct impl;

 private:
  explicit key_hook(std::unique_ptr<impl> p);
  std::unique_ptr<impl> p_;
};

// ---- Polled key state -----------------------------------------------------

// any thread. Whether any key that produces vk is down right now.
bool key_is_down(std::uint32_t vk);

// ---- Synthesized keystrokes -----------------------------------------------

// A shortcut sent by send_ctrl_shortcut. When no key of the layout types its
// letter, the key it went on was lent the letter as a second group: the loan
// ends (the key gets its own symbols back) when this is dropped. Keep it
// until the target has handled the keystroke: a program reads the key's
// letters from the server's keymap as it handles the key, which may be later
// than the send.
class sent_shortcut {
 public:
  sent_shortcut();
  ~sent_shortcut();
  sent_shortcut(sent_shortcut&&) noexcept;
  sent_shortcut& operator=(sent_shortcut&&) noexcept;
  // Whether a key was lent the letter (until this is dropped).
  bool lent_key() const;

  struct impl;
  explicit sent_shortcut(std::unique_ptr<impl> p);

 private:
  std::unique_ptr<impl> p_;
};

// any thread; blocking. Presses Ctrl (and Shift), clicks the key that types
// `ch` under the current layout, releases the modifiers. A layout with no
// key for the letter in any of its groups (Russian, Greek or Hebrew alone):
// the key where a US keyboard has the letter, which programs that go by the
// key's place take for the shortcut, lent the letter as its second group for
// the keystroke, so that programs that match shortcuts by the letter in any
// group of the key (GTK 3) see it too; the key still types what it typed.
// The key hook reports these events as injected. Errors: "Keyboard access
// failed: {}" when the display or the test extension is missing; "No key for
// '{}' in the current keyboard layout".
result<sent_shortcut> send_ctrl_shortcut(char ch, bool with_shift = false);

// any thread; blocking. One key press or release as if typed by the user
// (not marked as ours, so the key hook treats it as real typing). For test
// drivers and benchmarks that play the user; the program never calls it.
result<void> synthesize_user_key(std::uint32_t vk, bool down);

// any thread; blocking. The same for the key at a place of the keyboard,
// named by its UI Events code for a letter ("KeyA": where a US keyboard has
// A), whatever the layout in force types there. For test drivers, as above.
result<void> synthesize_user_key_at(std::string_view code, bool down);

// ---- Windows of other programs -------------------------------------------

using window_id = std::uint64_t;  // 0 = none

// any thread. The active window (EWMH), else the window with the input focus.
window_id foreground_window();

// any thread. The window's program as program_name_from names it, from the
// executable of its process (from its pid) and its WM_CLASS; "" when neither
// is known or the window is gone.
std::string window_program_name(window_id w);

// pure. The executable's file name (`exe`), except where the executable is an
// interpreter or runtime (python3.11, perl, java, gjs, a shell ...) that
// runs the real program as a script, as Terminator and Guake run under
// python3: then the WM_CLASS class (`wm_class_class`, "Terminator") names
// the program. The class also stands in when `exe` is empty; "" when
// neither is known.
std::string program_name_from(std::string_view exe, std::string_view wm_class_class);

// any thread. WM_CLASS instance and class joined as "instance.class", "" when none.
std::string window_class(window_id w);

// any thread. Asks the window manager to activate the window (as a pager
// does), else focuses and raises it directly. Errors are ignored.
void activate_window(window_id w);

}  // namespace qbk::platform
