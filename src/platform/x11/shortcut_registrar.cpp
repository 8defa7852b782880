// The global shortcut registrar over passive key grabs on the root window.
//
// One thread owns the display connection: register/unregister requests are
// handed to it through a queue and a wake pipe, so Xlib is never used from
// two threads (we do not call XInitThreads; the toolkit owns that decision).
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/keyboard.hpp"
#include "platform/x11/x11_common.hpp"

namespace qbk::platform {

std::uint32_t shortcut_id(std::uint32_t vk, std::uint32_t mask) { return ((mask & 0xF) << 16) | (vk & 0xFFFF); }

struct shortcut_registrar::impl {
  struct request {
    bool add = true;
    std::uint32_t vk = 0, mask = 0;
    std::promise<result<std::uint32_t>> done;
  };
  struct grabbed {
    std::uint32_t vk = 0, mask = 0;
    std::vector<int> keycodes;
    unsigned xmods = 0;
  };

  x11::display_ptr dpy;
  std::function<void(shortcut_event)> on_event;
  int wake[2] = {-1, -1};
  std::mutex queue_mutex;
  std::deque<request*> queue;  // guarded by queue_mutex
  bool stopping = false;       // guarded by queue_mutex
  std::thread thread;

  // Thread-owned from here on.
  x11::keymap km;
  int xkb_event_base = 0;
  std::map<std::uint32_t, grabbed> grabs;  // by id
  std::array<std::uint32_t, 256> pressed_id{};  // key code -> id of the combination it pressed

  ~impl() {
    if (wake[0] >= 0) close(wake[0]);
    if (wake[1] >= 0) close(wake[1]);
  }

  std::vector<unsigned> lock_variants() const {
    // CapsLock and NumLock change the modifier state; grab every combination
    // of them or the shortcut dies while either is on.
    return {0u, static_cast<unsigned>(LockMask), km.num_lock_mask, km.num_lock_mask | LockMask};
  }

  void ungrab(const grabbed& g) {
    Display* d = dpy.get();
    Window root = DefaultRootWindow(d);
    x11::error_trap trap(d);
    for (int kc : g.keycodes) {
      for (unsigned extra : lock_variants()) XUngrabKey(d, kc, g.xmods | extra, root);
    }
    trap.finish();
  }

  result<grabbed> grab(std::uint32_t vk, std::uint32_t mask) {
    Display* d = dpy.get();
    Window root = DefaultRootWindow(d);
    grabbed g{vk, mask, km.keycodes_of(vk), km.x_modifiers(mask)};
    if (g.keycodes.empty()) {
      return fail("x11", fmt::format("no key code for virtual key 0x{:02X} in the current keyboard layout", vk),
                  "XGrabKey");
    }
    x11::error_trap trap(d);
    for (int kc : g.keycodes) {
      for (unsigned extra : lock_variants()) XGrabKey(d, kc, g.xmods | extra, root, False, GrabModeAsync, GrabModeAsync);
    }
    int code = trap.finish();
    if (code != 0) {
      // Undo the variants that did succeed so a half-grab does not linger.
      ungrab(g);
      std::string text = code == BadAccess ? "the key combination is already grabbed by another program"
                                           : x11::error_name(d, code);
      return fail("x11", text, "XGrabKey", code);
    }
    return g;
  }

  void handle(request& r) {
    std::uint32_t id = shortcut_id(r.vk, r.mask);
    if (r.add) {
      if (grabs.count(id)) {
        r.done.set_value(id);
        return;
      }
      auto g = grab(r.vk, r.mask);
      if (!g) {
        r.done.set_value(fail(g.error()));
        return;
      }
      grabs[id] = std::move(*g);
      r.done.set_value(id);
      return;
    }
    auto it = grabs.find(id);
    if (it == grabs.end()) {
      r.done.set_value(fail("x11", "the key combination is not registered", "XUngrabKey"));
      return;
    }
    ungrab(it->second);
    grabs.erase(it);
    r.done.set_value(id);
  }

  void remap() {
    Display* d = dpy.get();
    for (auto& [id, g] : grabs) ungrab(g);
    km = x11::build_keymap(d);
    x11::bump_keymap_generation();
    for (auto& [id, g] : grabs) {
      // A key that left the layout stays recorded and comes back with it.
      auto again = grab(g.vk, g.mask);
      if (again) g = std::move(*again);
      else g.keycodes.clear();
    }
  }

  void on_key(XKeyEvent& e, bool press) {
    int kc = static_cast<int>(e.keycode);
    if (kc < 0 || kc > 255) return;
    if (press) {
      if (pressed_id[kc]) return;  // auto-repeat of a held combination
      std::uint32_t id = shortcut_id(km.vk_of[kc], km.hotkey_mask(e.state));
      if (!km.vk_of[kc] || !grabs.count(id)) return;
      pressed_id[kc] = id;
      on_event({id, true});
    } else {
      std::uint32_t id = pressed_id[kc];
      if (!id) return;
      pressed_id[kc] = 0;
      on_event({id, false});
    }
  }

  // Without detectable auto-repeat the server sends a release and a press
  // with the same time stamp for every repeat: drop such pairs.
  bool is_repeat_release(XKeyEvent& e) {
    Display* d = dpy.get();
    if (!XEventsQueued(d, QueuedAfterReading)) return false;
    XEvent next;
    XPeekEvent(d, &next);
    if (next.type == KeyPress && next.xkey.keycode == e.keycode && next.xkey.time == e.time) {
      XNextEvent(d, &next);
      return true;
    }
    return false;
  }

  void drain_events() {
    Display* d = dpy.get();
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == KeyPress) {
        on_key(ev.xkey, true);
      } else if (ev.type == KeyRelease) {
        if (!is_repeat_release(ev.xkey)) on_key(ev.xkey, false);
      } else if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        if (ev.xmapping.request != MappingPointer) remap();
      } else if (ev.type == xkb_event_base) {
        auto* xkb = reinterpret_cast<XkbAnyEvent*>(&ev);
        if (xkb->xkb_type == XkbMapNotify || xkb->xkb_type == XkbNewKeyboardNotify) remap();
      }
    }
  }

  void run() {
    Display* d = dpy.get();
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake[0], POLLIN, 0}};
    for (;;) {
      drain_events();
      std::deque<request*> todo;
      {
        std::lock_guard lock(queue_mutex);
        if (stopping) break;
        todo.swap(queue);
      }
      for (auto* r : todo) handle(*r);
      if (!todo.empty()) continue;  // the grabs may have queued events
      XFlush(d);
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        char buf[64];
        [[maybe_unused]] auto n = read(wake[0], buf, sizeof buf);
      }
    }
    for (auto& [id, g] : grabs) ungrab(g);
    grabs.clear();
    XSync(d, False);
    std::lock_guard lock(queue_mutex);
    for (auto* r : queue) r->done.set_value(fail("x11", "the shortcut registrar is closing"));
    queue.clear();
  }

  result<std::uint32_t> submit(bool add, std::uint32_t vk, std::uint32_t mask) {
    request r;
    r.add = add;
    r.vk = vk;
    r.mask = mask;
    auto fut = r.done.get_future();
    {
      std::lock_guard lock(queue_mutex);
      if (stopping) return fail("x11", "the shortcut registrar is closing");
      queue.push_back(&r);
    }
    [[maybe_unused]] auto n = write(wake[1], "r", 1);
    return fut.get();
  }
};

shortcut_registrar::shortcut_registrar(std::unique_ptr<impl> p) : p_(std::move(p)) {}

result<std::unique_ptr<shortcut_registrar>> shortcut_registrar::create(std::function<void(shortcut_event)> on_event) {
  auto d = x11::open_display("shortcut registrar");
  if (!d) return fail(d.error());
  auto p = std::make_unique<impl>();
  p->dpy = std::move(*d);
  p->on_event = std::move(on_event);
  if (pipe2(p->wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail("os", "cannot create wake pipe", "pipe2", errno);
  Display* dpy = p->dpy.get();
  int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (XkbQueryExtension(dpy, &opcode, &p->xkb_event_base, &error_base, &major, &minor)) {
    // Held keys then repeat as presses only; without it every repeat is a
    // release and a press, which would end and restart a hold.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy, True, &supported);
    XkbSelectEvents(dpy, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                    XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
  } else {
    p->xkb_event_base = -1;
  }
  p->km = x11::build_keymap(dpy);
  XSelectInput(dpy, DefaultRootWindow(dpy), KeyPressMask | KeyReleaseMask);
  XFlush(dpy);
  impl* raw = p.get();
  p->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<shortcut_registrar>(new shortcut_registrar(std::move(p)));
}

shortcut_registrar::~shortcut_registrar() {
  if (!p_) return;
  {
    std::lock_guard lock(p_->queue_mutex);
    p_->stopping = true;
  }
  [[maybe_unused]] auto n = write(p_->wake[1], "s", 1);
  if (p_->thread.joinable()) p_->thread.join();
}

result<std::uint32_t> shortcut_registrar::register_shortcut(std::uint32_t vk, std::uint32_t mask) {
  return p_->submit(true, vk, mask);
}

result<void> shortcut_registrar::unregister_shortcut(std::uint32_t vk, std::uint32_t mask) {
  auto r = p_->submit(false, vk, mask);
  if (!r) return fail(r.error());
  return {};
}

}  // namespace qbk::platform
