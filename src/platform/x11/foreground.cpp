// The windows of other programs: which one is in front, what program owns it,
// and bringing it back to the front.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <string_view>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/keyboard.hpp"
#include "platform/x11/x11_common.hpp"

namespace qbk::platform {
namespace {

// The queries and the activation go through with_display, which locks one process-wide connection,
// traps X errors and returns the caller's fallback on failure. foreground_window supplies the id
// that window_program_name and window_class describe and that activate_window brings back to the
// front. The describing calls climb from that window towards the root, because the id may name an
// inner window without the properties they need. An id of 0 means no window.
x11::kept_display& conn() {
  static auto* c = new x11::kept_display();
  return *c;
}

// Runs fn(display) under the connection's lock with errors trapped (a window
// may vanish between two requests).
template <class F>
auto with_display(F fn, decltype(fn(nullptr)) otherwise) {
  auto& c = conn();
  std::lock_guard lock(c.mutex);
  auto d = c.get("windows");
  if (!d) return otherwise;
  x11::error_trap trap(*d);
  auto out = fn(*d);
  // An error in one request discards the whole result, even parts read before it, so the caller
  // gets a complete answer or the fallback.
  if (trap.finish()) return otherwise;
  return out;
}

// One CARDINAL/WINDOW property value, or 0.
unsigned long long_property(Display* d, Window w, const char* name, Atom type) {
  Atom prop = XInternAtom(d, name, True);
  if (prop == 0) return 0;
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long value = 0;
  if (XGetWindowProperty(d, w, prop, 0, 1, False, type, &actual, &format, &n, &after, &data) == 0 && data) {
    // Xlib hands out format 32 items as C longs, 8 bytes each on 64-bit Linux, hence unsigned long
    // and not a 32-bit type. A value of another type or format counts as absent.
    if (actual == type && format == 32 && n == 1) value = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
  }
  return value;
}

// Gives 0 when the parent is the root or the query fails, so a climb that starts below the root
// ends at the top-level window and never reads the root's own properties.
Window parent_of(Display* d, Window w) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  if (children) XFree(children);
  return parent == root ? 0 : parent;
}

// Searches the atoms that an EWMH window manager lists in _NET_SUPPORTED on the root, up to 4096
// of them. Without such a list the answer is false and activate_window takes its direct path.
bool wm_supports_active_window(Display* d) {
  Window root = DefaultRootWindow(d);
  Atom supported = XInternAtom(d, "_NET_SUPPORTED", True);
  Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", True);
  if (!supported || !active) return false;
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(d, root, supported, 0, 4096, False, XA_ATOM, &actual, &format, &n, &after, &data) == 0 &&
      data) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < n; ++i) found = found || atoms[i] == active;
    XFree(data);
  }
  return found;
}

// WM_CLASS instance and class of the window or its nearest ancestor that has one.
std::optional<std::pair<std::string, std::string>> class_hint_of(Display* d, Window w) {
  for (Window cur = w; cur; cur = parent_of(d, cur)) {
    XClassHint hint{};
    if (XGetClassHint(d, cur, &hint)) {
      std::pair<std::string, std::string> out{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      return out;
    }
  }
  return std::nullopt;
}

std::string class_of(Display* d, Window w) {
  auto hint = class_hint_of(d, w);
  return hint ? hint->first + "." + hint->second : std::string();
}

}  // namespace

// A script's executable is its interpreter, which says nothing about the program, so the window
// class is returned instead: python3.11 is stripped to python, found in the list, and klass wins.
// Other names come back whole, digits included. When one argument is empty the other is returned.
std::string program_name_from(std::string_view exe, std::string_view klass) {
  if (exe.empty()) return std::string(klass);
  if (klass.empty()) return std::string(exe);
  // Versioned names too: python3.11, ruby3.1, lua5.4, tclsh8.6, perl5.36.0.
  std::string_view base = exe;
  while (!base.empty() && (std::isdigit(static_cast<unsigned char>(base.back())) || base.back() == '.')) {
    base.remove_suffix(1);
  }
  static constexpr std::string_view interpreters[] = {
      "python", "pypy", "perl", "ruby", "node", "nodejs", "java", "gjs", "gjs-console", "lua",
      "luajit", "tclsh", "wish", "php", "mono", "sh", "bash", "dash"};
  for (auto name : interpreters) {
    if (base == name) return std::string(klass);
  }
  return std::string(exe);
}

// Prefers the window manager's answer and falls back to the X input focus, which may be an inner
// window. None, PointerRoot and the root name no program's window and give 0.
window_id foreground_window() {
  return with_display(
      [](Display* d) -> window_id {
        Window root = DefaultRootWindow(d);
        if (Window active = long_property(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW)) return active;
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        if (focus == None || focus == PointerRoot || focus == root) return 0;
        return focus;
      },
      window_id{0});
}

std::string window_program_name(window_id w) {
  if (!w) return {};
  return with_display(
      [w](Display* d) -> std::string {
        std::string name;
        // The nearest window with a _NET_WM_PID decides. The climb stops there even if its /proc
        // link cannot be read; name then stays empty and the class is used.
        for (Window cur = static_cast<Window>(w); cur; cur = parent_of(d, cur)) {
          unsigned long pid = long_property(d, cur, "_NET_WM_PID", XA_CARDINAL);
          if (!pid) continue;
          char path[64];
          std::snprintf(path, sizeof path, "/proc/%lu/exe", pid);
          char target[PATH_MAX];
          ssize_t n = readlink(path, target, sizeof target - 1);
          if (n > 0) {
            std::string exe(target, static_cast<std::size_t>(n));
            // A replaced binary reads as "/usr/bin/app (deleted)".
            if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
            auto slash = exe.find_last_of('/');
            name = slash == std::string::npos ? exe : exe.substr(slash + 1);
          }
          break;
        }
        auto hint = class_hint_of(d, static_cast<Window>(w));
        return program_name_from(name, hint ? hint->second : std::string());
      },
      std::string());
}

std::string window_class(window_id w) {
  if (!w) return {};
  return with_display([w](Display* d) { return class_of(d, static_cast<Window>(w)); }, std::string());
}

void activate_window(window_id w) {
  if (!w) return;
  with_display(
      [w](Display* d) {
        Window root = DefaultRootWindow(d);
        if (wm_supports_active_window(d)) {
          XEvent ev{};
          ev.xclient.type = ClientMessage;
          ev.xclient.window = static_cast<Window>(w);
          ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
          ev.xclient.format = 32;
          ev.xclient.data.l[0] = 2;  // source: a pager, which window managers obey without focus-stealing checks
          ev.xclient.data.l[1] = CurrentTime;
          ev.xclient.data.l[2] = 0;
          // The message goes to the root with the substructure masks because the window manager
          // selects those there.
          XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        } else {
          XRaiseWindow(d, static_cast<Window>(w));
          XSetInputFocus(d, static_cast<Window>(w), RevertToParent, CurrentTime);
        }
        return 0;
      },
      0);
}

}  // namespace qbk::platform
