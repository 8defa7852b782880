// The windows of other programs: which one is in front, what program owns it,
// and bringing it back to the front.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#include "platform/keyboard.hpp"
#include "platform/x11/x11_common.hpp"

namespace qbk::platform {
namespace {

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
    if (actual == type && format == 32 && n == 1) value = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
  }
  return value;
}

Window parent_of(Display* d, Window w) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  if (children) XFree(children);
  return parent == root ? 0 : parent;
}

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

std::string class_of(Display* d, Window w) {
  for (Window cur = w; cur; cur = parent_of(d, cur)) {
    XClassHint hint{};
    if (XGetClassHint(d, cur, &hint)) {
      std::string out = std::string(hint.res_name ? hint.res_name : "") + "." + (hint.res_class ? hint.res_class : "");
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      return out;
    }
  }
  return {};
}

}  // namespace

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
            std::string name = slash == std::string::npos ? exe : exe.substr(slash + 1);
            if (!name.empty()) return name;
          }
          break;
        }
        std::string cls = class_of(d, static_cast<Window>(w));
        auto dot = cls.find('.');
        return dot == std::string::npos ? cls : cls.substr(dot + 1);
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
