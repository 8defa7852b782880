// Internal to platform/x11: display handles, error trapping and the key code
// <-> virtual-key tables. Includes Xlib; never include it outside platform/.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qbk::platform::x11 {

struct display_closer {
  void operator()(Display* d) const;
};
using display_ptr = std::unique_ptr<Display, display_closer>;

// Opens a connection of our own ($DISPLAY) with errors trapped, never fatal:
// every X error on it is recorded for error_trap instead of reaching Xlib's
// default handler (which exits) or the toolkit's.
result<display_ptr> open_display(const char* what);

// A connection opened on first use and kept for the process (create it with
// new and never delete it: detached threads may use it until exit). Callers
// hold `mutex` while they use the connection and anything kept beside it.
struct kept_display {
  std::mutex mutex;
  display_ptr dpy;  // guarded by mutex

  // With mutex held: the connection, opened now on first use.
  result<Display*> get(const char* what);
};

// Records X errors of one of our connections between construction and
// finish(). finish() syncs, so every error of the requests made meanwhile is in.
class error_trap {
 public:
  explicit error_trap(Display* d);
  ~error_trap();
  // The first error code seen (0 = none).
  int finish();

 private:
  Display* d_;
};

// Error text for an X error code ("BadAccess", ...).
std::string error_name(Display* d, int code);

// Key code -> virtual-key code, and the modifier bits, under the layout in
// force when it was built. Rebuilt after a mapping change.
struct keymap {
  int min_keycode = 8;
  int max_keycode = 255;
  std::array<std::uint32_t, 256> vk_of{};  // 0 = no virtual-key code
  unsigned alt_mask = 0;    // Mod* bit that holds Alt
  unsigned win_mask = 0;    // Mod* bit that holds Super
  unsigned num_lock_mask = 0;

  std::vector<int> keycodes_of(std::uint32_t vk) const;
  // Hotkey mask bits -> X modifier state bits.
  unsigned x_modifiers(std::uint32_t mask) const;
  // X modifier state -> hotkey mask bits (lock bits ignored).
  std::uint32_t hotkey_mask(unsigned state) const;
};

// Under the layout in force. A letter A-Z that the layout does not type
// (Russian alone has no Latin letters) belongs to the key where a US keyboard
// has it, as other programs' shortcuts do, unless that key names one of our
// keys itself: so Ctrl+V still pastes and Ctrl+A is still a hotkey there.
keymap build_keymap(Display* d);

// XKB's name of each key code, indexed by key code ("AC01": the key where a
// US keyboard has A, whatever the layout types there); empty without XKB.
std::vector<std::string> key_names(Display* d);

// The XKB name of the key where a US keyboard has this letter ('A'-'Z'), else "".
std::string_view us_letter_key_name(std::uint32_t letter);

// The virtual-key code of a keysym, 0 for keysyms outside the program's keys.
std::uint32_t keysym_to_vk(unsigned long keysym);

// Process-wide: bumped by the hook thread on every keyboard mapping change,
// so holders of a cached keymap know to rebuild it.
std::uint64_t keymap_generation();
void bump_keymap_generation();

// Our own synthesized keystrokes: the hook calls is_own_injection for events
// from the XTest device; send_ctrl_shortcut marks its sends.
void begin_own_injection();
void end_own_injection();
bool is_own_injection_window();

std::uint64_t steady_ms();

}  // namespace qbk::platform::x11
