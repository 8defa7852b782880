#include "platform/x11/x11_common.hpp"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

namespace qbk::platform::x11 {
namespace {

// Xlib has one error handler per process, and the toolkit installs its own
// (which aborts on errors of displays it does not know). Ours records errors
// of our own connections and hands every other error to the handler it
// replaced, so the toolkit's behaviour for its display is unchanged.
std::mutex trap_mutex;
std::map<Display*, int>* our_displays = nullptr;  // guarded by trap_mutex; first error per display
XErrorHandler previous_handler = nullptr;         // guarded by trap_mutex

int record_error(Display* d, XErrorEvent* e) {
  XErrorHandler forward = nullptr;
  {
    std::lock_guard lock(trap_mutex);
    if (our_displays) {
      auto it = our_displays->find(d);
      if (it != our_displays->end()) {
        if (it->second == 0) it->second = e->error_code;
        return 0;
      }
    }
    forward = previous_handler;
  }
  return forward ? forward(d, e) : 0;
}

// Called before every trapped section: the toolkit may have swapped handlers
// in between (it pushes and pops its own around its error traps).
void ensure_handler() {
  std::lock_guard lock(trap_mutex);
  XErrorHandler before = XSetErrorHandler(record_error);
  if (before != record_error) previous_handler = before;
}

std::atomic<std::uint64_t> generation{0};
std::atomic<int> injections_in_flight{0};
std::atomic<std::uint64_t> injection_until{0};
// Raw events of our own keystrokes reach the hook thread shortly after the
// server handled them; this covers that delay, short enough that a remote
// user's keystrokes through the same test extension are not swallowed.
constexpr std::uint64_t injection_grace_ms = 150;

// Where each letter A-Z sits on a US keyboard, by XKB key name.
constexpr std::array<std::string_view, 26> us_letter_keys{
    "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08", "AC07", "AC08", "AC09", "AB07",
    "AB06", "AD09", "AD10", "AD01", "AD04", "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01"};

// The letters the layout does not type go to their US places (see build_keymap).
void place_absent_letters(Display* d, keymap& km) {
  std::array<bool, 26> typed{};
  for (int kc = km.min_keycode; kc <= km.max_keycode && kc < 256; ++kc) {
    if (km.vk_of[kc] >= 'A' && km.vk_of[kc] <= 'Z') typed[km.vk_of[kc] - 'A'] = true;
  }
  if (std::find(typed.begin(), typed.end(), false) == typed.end()) return;
  auto names = key_names(d);
  for (std::uint32_t i = 0; i < typed.size(); ++i) {
    if (typed[i]) continue;
    for (int kc = km.min_keycode; kc <= km.max_keycode && kc < static_cast<int>(names.size()); ++kc) {
      if (kc < 256 && names[kc] == us_letter_keys[i] && km.vk_of[kc] == 0) km.vk_of[kc] = 'A' + i;
    }
  }
}

}  // namespace

void display_closer::operator()(Display* d) const {
  if (!d) return;
  {
    std::lock_guard lock(trap_mutex);
    if (our_displays) our_displays->erase(d);
  }
  XCloseDisplay(d);
}

result<display_ptr> open_display(const char* what) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    const char* name = XDisplayName(nullptr);
    return fail("x11", std::string("cannot open display ") + (name ? name : ""), what);
  }
  {
    std::lock_guard lock(trap_mutex);
    if (!our_displays) our_displays = new std::map<Display*, int>();  // lives for the process
    (*our_displays)[d] = 0;
  }
  ensure_handler();
  return display_ptr(d);
}

result<Display*> kept_display::get(const char* what) {
  if (!dpy) {
    auto d = open_display(what);
    if (!d) return fail(d.error());
    dpy = std::move(*d);
  }
  return dpy.get();
}

error_trap::error_trap(Display* d) : d_(d) {
  ensure_handler();
  XSync(d_, False);
  std::lock_guard lock(trap_mutex);
  if (our_displays) (*our_displays)[d_] = 0;
}

error_trap::~error_trap() = default;

int error_trap::finish() {
  XSync(d_, False);
  std::lock_guard lock(trap_mutex);
  if (!our_displays) return 0;
  int code = (*our_displays)[d_];
  (*our_displays)[d_] = 0;
  return code;
}

std::string error_name(Display* d, int code) {
  char buf[256] = {};
  XGetErrorText(d, code, buf, sizeof buf - 1);
  return buf[0] ? std::string(buf) : "X error " + std::to_string(code);
}

std::uint32_t keysym_to_vk(unsigned long ks) {
  if (ks >= XK_a && ks <= XK_z) return static_cast<std::uint32_t>('A' + (ks - XK_a));
  if (ks >= XK_A && ks <= XK_Z) return static_cast<std::uint32_t>('A' + (ks - XK_A));
  if (ks >= XK_0 && ks <= XK_9) return static_cast<std::uint32_t>('0' + (ks - XK_0));
  if (ks >= XK_F1 && ks <= XK_F12) return static_cast<std::uint32_t>(0x70 + (ks - XK_F1));
  switch (ks) {
    case XK_grave: return 0xC0;
    case XK_backslash: return 0xDC;
    case XK_bracketleft: return 0xDB;
    case XK_bracketright: return 0xDD;
    case XK_comma: return 0xBC;
    case XK_equal: return 0xBB;
    case XK_minus: return 0xBD;
    case XK_period: return 0xBE;
    case XK_apostrophe: return 0xDE;
    case XK_semicolon: return 0xBA;
    case XK_slash: return 0xBF;
    case XK_BackSpace: return 0x08;
    case XK_Tab: return 0x09;
    case XK_Return: return 0x0D;
    case XK_Escape: return 0x1B;
    case XK_space: return 0x20;
    case XK_Prior: return 0x21;
    case XK_Next: return 0x22;
    case XK_End: return 0x23;
    case XK_Home: return 0x24;
    case XK_Left: return 0x25;
    case XK_Up: return 0x26;
    case XK_Right: return 0x27;
    case XK_Down: return 0x28;
    case XK_Insert: return 0x2D;
    case XK_Delete: return 0x2E;
    case XK_Shift_L: return 160;
    case XK_Shift_R: return 161;
    case XK_Control_L: return 162;
    case XK_Control_R: return 163;
    case XK_Alt_L: case XK_Meta_L: return 164;
    case XK_Alt_R: case XK_Meta_R: return 165;
    case XK_Super_L: return 91;
    case XK_Super_R: return 92;
    default: return 0;
  }
}

keymap build_keymap(Display* d) {
  keymap km;
  XDisplayKeycodes(d, &km.min_keycode, &km.max_keycode);
  int count = km.max_keycode - km.min_keycode + 1;
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(km.min_keycode), count, &per);
  if (syms) {
    for (int i = 0; i < count; ++i) {
      int kc = km.min_keycode + i;
      if (kc < 0 || kc > 255) continue;
      // The first level that names one of our keys wins: on layouts whose
      // digits need Shift (French) the digit sits on the second level.
      for (int j = 0; j < per; ++j) {
        std::uint32_t vk = keysym_to_vk(syms[i * per + j]);
        if (vk) {
          km.vk_of[kc] = vk;
          break;
        }
      }
    }
    XFree(syms);
  }
  if (XModifierKeymap* mods = XGetModifierMapping(d)) {
    for (int m = 3; m < 8; ++m) {  // Mod1 .. Mod5
      for (int k = 0; k < mods->max_keypermod; ++k) {
        KeyCode kc = mods->modifiermap[m * mods->max_keypermod + k];
        if (!kc) continue;
        KeySym ks = XkbKeycodeToKeysym(d, kc, 0, 0);
        unsigned bit = 1u << m;
        if (ks == XK_Alt_L || ks == XK_Alt_R) km.alt_mask |= bit;
        if (ks == XK_Super_L || ks == XK_Super_R) km.win_mask |= bit;
        if (ks == XK_Num_Lock) km.num_lock_mask |= bit;
      }
    }
    XFreeModifiermap(mods);
  }
  place_absent_letters(d, km);
  if (!km.alt_mask) km.alt_mask = Mod1Mask;
  if (!km.win_mask) km.win_mask = Mod4Mask;
  return km;
}

std::vector<std::string> key_names(Display* d) {
  std::vector<std::string> out;
  XkbDescPtr xkb = XkbGetMap(d, 0, XkbUseCoreKbd);
  if (!xkb) return out;
  if (XkbGetNames(d, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
    out.resize(static_cast<std::size_t>(xkb->max_key_code) + 1);
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
      const char* name = xkb->names->keys[kc].name;
      out[kc].assign(name, strnlen(name, XkbKeyNameLength));
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  return out;
}

std::string_view us_letter_key_name(std::uint32_t letter) {
  if (letter < 'A' || letter > 'Z') return {};
  return us_letter_keys[letter - 'A'];
}

std::vector<int> keymap::keycodes_of(std::uint32_t vk) const {
  std::vector<int> out;
  for (int kc = min_keycode; kc <= max_keycode && kc < 256; ++kc) {
    if (vk_of[kc] == vk) out.push_back(kc);
  }
  return out;
}

unsigned keymap::x_modifiers(std::uint32_t mask) const {
  unsigned m = 0;
  if (mask & 1) m |= ControlMask;
  if (mask & 2) m |= ShiftMask;
  if (mask & 4) m |= alt_mask;
  if (mask & 8) m |= win_mask;
  return m;
}

std::uint32_t keymap::hotkey_mask(unsigned state) const {
  std::uint32_t m = 0;
  if (state & ControlMask) m |= 1;
  if (state & ShiftMask) m |= 2;
  if (state & alt_mask) m |= 4;
  if (state & win_mask) m |= 8;
  return m;
}

std::uint64_t keymap_generation() { return generation.load(); }
void bump_keymap_generation() { generation.fetch_add(1); }

std::uint64_t steady_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

void begin_own_injection() { injections_in_flight.fetch_add(1); }
void end_own_injection() {
  injection_until.store(steady_ms() + injection_grace_ms);
  injections_in_flight.fetch_sub(1);
}
bool is_own_injection_window() {
  return injections_in_flight.load() > 0 || steady_ms() <= injection_until.load();
}

}  // namespace qbk::platform::x11
