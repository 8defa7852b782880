// Polled key state (XQueryKeymap) and synthesized keystrokes (XTest).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/keyboard.hpp"
#include "platform/x11/x11_common.hpp"

namespace qbk::platform {
namespace {

// One connection for the polls (every 12 ms during a hold), with its keymap
// rebuilt when the hook or the registrar saw the layout change.
struct poll_connection {
  x11::kept_display conn;
  x11::keymap km;  // km and km_generation are guarded by conn.mutex
  std::uint64_t km_generation = ~0ull;
};

poll_connection& poller() {
  static auto* p = new poll_connection();  // lives for the process: polled from detached watchers
  return *p;
}

}  // namespace

bool key_is_down(std::uint32_t vk) {
  auto& p = poller();
  std::lock_guard lock(p.conn.mutex);
  auto opened = p.conn.get("key state");
  if (!opened) return false;
  Display* d = *opened;
  std::uint64_t gen = x11::keymap_generation();
  if (gen != p.km_generation) {
    p.km = x11::build_keymap(d);
    p.km_generation = gen;
  }
  char keys[32] = {};
  XQueryKeymap(d, keys);
  for (int kc = p.km.min_keycode; kc <= p.km.max_keycode && kc < 256; ++kc) {
    if (p.km.vk_of[kc] == vk && (keys[kc / 8] & (1 << (kc % 8)))) return true;
  }
  return false;
}

// What the loan changes of a key, and what puts it back exactly: the core
// request that lends the letter is read back by the server into its own
// description of the key (groups, levels, types, actions), which a second
// core request would not give back for a key with more than two levels
// (Greek keys have four). The key's own XKB description is saved first.
constexpr unsigned k_key_parts = XkbKeySymsMask | XkbKeyActionsMask | XkbExplicitComponentsMask;

struct sent_shortcut::impl {
  // One loan at a time: a second sender would save the lent key as the key's own.
  std::unique_lock<std::mutex> loan;
  x11::display_ptr dpy;
  KeyCode key = 0;            // the key lent the letter; 0 = none
  XkbDescPtr own = nullptr;   // the keyboard's description before the loan

  ~impl() {
    if (dpy && key && own) {
      XkbMapChangesRec changes{};
      changes.changed = k_key_parts;
      changes.first_key_sym = changes.first_key_act = changes.first_key_explicit = key;
      changes.num_key_syms = changes.num_key_acts = changes.num_key_explicit = 1;
      XkbChangeMap(dpy.get(), own, &changes);
      XSync(dpy.get(), False);
    }
    if (own) XkbFreeKeyboard(own, 0, True);
  }
};

sent_shortcut::sent_shortcut() = default;
sent_shortcut::sent_shortcut(std::unique_ptr<impl> p) : p_(std::move(p)) {}
sent_shortcut::~sent_shortcut() = default;
sent_shortcut::sent_shortcut(sent_shortcut&&) noexcept = default;
sent_shortcut& sent_shortcut::operator=(sent_shortcut&&) noexcept = default;
bool sent_shortcut::lent_key() const { return p_ && p_->key != 0; }

namespace {

std::mutex& loan_mutex() {
  // process-wide: the keyboard mapping belongs to the X server, shared by every sender in the process.
  static std::mutex m;
  return m;
}

// Lends `key` the letter `sym` as its second group (core columns 2 and 3),
// the way a Latin layout beside the user's own would have it: the key still
// types what it typed (the group in force is the first), programs that
// match shortcuts by the letter look in every group of the key (GTK 3), and
// those that go by the key's place find it where a US keyboard has it.
bool lend_letter(sent_shortcut::impl& p, KeyCode key, KeySym sym) {
  Display* d = p.dpy.get();
  int major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbLibraryVersion(&major, &minor) || !XkbQueryExtension(d, nullptr, nullptr, nullptr, &major, &minor)) return false;
  p.own = XkbGetMap(d, k_key_parts, XkbUseCoreKbd);
  if (!p.own) return false;
  int per = 0;
  KeySym* row = XGetKeyboardMapping(d, key, 1, &per);
  if (!row) return false;
  std::vector<KeySym> lent(row, row + per);
  XFree(row);
  if (per < 4) return false;
  KeySym lower = 0, upper = 0;
  XConvertCase(sym, &lower, &upper);
  lent[2] = lower;
  lent[3] = upper;
  x11::error_trap trap(d);
  XChangeKeyboardMapping(d, key, per, lent.data(), 1);
  if (trap.finish() != 0) return false;
  p.key = key;
  return true;
}

}  // namespace

result<sent_shortcut> send_ctrl_shortcut(char ch, bool with_shift) {
  auto p = std::make_unique<sent_shortcut::impl>();
  // A fresh connection sees the layout in force now; pastes are rare.
  auto opened = x11::open_display("keystroke");
  if (!opened) return fail("x11", fmt::format("Keyboard access failed: {}", opened.error().message), "XOpenDisplay");
  p->dpy = std::move(*opened);
  Display* d = p->dpy.get();
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
    return fail("x11", "Keyboard access failed: the X server has no XTEST extension", "XTestQueryExtension");
  }
  KeySym sym = static_cast<KeySym>(static_cast<unsigned char>(ch));  // Latin-1 keysyms equal their code points
  KeyCode key = XKeysymToKeycode(d, sym);  // any group of the layout
  if (!key) {
    // A layout without the letter in any group (Russian, Greek or Hebrew
    // alone): the key where a US keyboard has it, which programs that go by
    // the key's place take for the shortcut. GTK 3 matches Ctrl+V by the
    // letter alone and would ignore it: the key is lent the letter for the
    // keystroke.
    auto codes = x11::build_keymap(d).keycodes_of(x11::keysym_to_vk(sym));
    if (!codes.empty()) {
      key = static_cast<KeyCode>(codes.front());
      p->loan = std::unique_lock(loan_mutex());
      (void)lend_letter(*p, key, sym);
    }
  }
  KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
  KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  if (!key) return fail("x11", fmt::format("No key for '{}' in the current keyboard layout", ch), "XKeysymToKeycode");
  if (!ctrl || (with_shift && !shift)) {
    return fail("x11", "No Control or Shift key in the current keyboard layout", "XKeysymToKeycode");
  }

  x11::begin_own_injection();
  x11::error_trap trap(d);
  // Release order mirrors the press order so no modifier is left down.
  XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
  if (with_shift) XTestFakeKeyEvent(d, shift, True, CurrentTime);
  XTestFakeKeyEvent(d, key, True, CurrentTime);
  XTestFakeKeyEvent(d, key, False, CurrentTime);
  if (with_shift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
  XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
  int code = trap.finish();
  x11::end_own_injection();
  if (code) return fail("x11", x11::error_name(d, code), "XTestFakeKeyEvent", code);
  return sent_shortcut(std::move(p));
}

result<void> synthesize_user_key(std::uint32_t vk, bool down) {
  static auto* conn = new x11::kept_display();
  std::lock_guard lock(conn->mutex);
  auto opened = conn->get("user keys");
  if (!opened) return fail(opened.error());
  Display* d = *opened;
  // The layout may have changed since the last call.
  auto codes = x11::build_keymap(d).keycodes_of(vk);
  if (codes.empty()) return fail("x11", fmt::format("no key code for virtual key 0x{:02X}", vk));
  XTestFakeKeyEvent(d, static_cast<unsigned>(codes.front()), down ? True : False, CurrentTime);
  XSync(d, False);
  return {};
}

result<void> synthesize_user_key_at(std::string_view code, bool down) {
  std::string_view name;
  if (code.size() == 4 && code.starts_with("Key")) name = x11::us_letter_key_name(static_cast<unsigned char>(code[3]));
  if (name.empty()) return fail("x11", fmt::format("no US key place for '{}'", code));
  static auto* conn = new x11::kept_display();
  std::lock_guard lock(conn->mutex);
  auto opened = conn->get("user keys at a place");
  if (!opened) return fail(opened.error());
  Display* d = *opened;
  auto names = x11::key_names(d);
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return fail("x11", fmt::format("no key named {} on this keyboard", name));
  XTestFakeKeyEvent(d, static_cast<unsigned>(it - names.begin()), down ? True : False, CurrentTime);
  XSync(d, False);
  return {};
}

}  // namespace qbk::platform
