// The low-level key hook over XInput2 raw key events on the root window.
// Raw events reach every client that selected them, also while another
// client (our own registrar during a hold) has the keyboard grabbed.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/keyboard.hpp"
#include "platform/x11/x11_common.hpp"

namespace qbk::platform {

// Everything is prepared on the caller's thread in start: the connection, the version checks, the
// keymap, the event selection and the wake pipe. The thread is launched last and from then on is
// the one that uses the connection. It turns each raw key event into a key_hook_event and calls
// on_key on that same thread, rebuilding the keymap when the layout changes. The destructor sets
// stopping, wakes the thread through the pipe and joins it before this state is freed.
struct key_hook::impl {
  x11::display_ptr dpy;
  std::function<void(const key_hook_event&)> on_key;
  std::function<void()> on_exit;
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  std::thread thread;
  int xi_opcode = 0;
  int xkb_event_base = -1;
  int xtest_keyboard = -1;  // source id of the XTest slave keyboard
  x11::keymap km;

  ~impl() {
    if (wake[0] >= 0) close(wake[0]);
    if (wake[1] >= 0) close(wake[1]);
  }

  // The id stays -1 when no slave keyboard has XTEST in its name, and then no event is marked as
  // injected. With several matches the last one counts.
  void find_xtest_keyboard() {
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(dpy.get(), XIAllDevices, &n);
    for (int i = 0; i < n; ++i) {
      if (info[i].use == XISlaveKeyboard && std::strstr(info[i].name, "XTEST")) xtest_keyboard = info[i].deviceid;
    }
    if (info) XIFreeDeviceInfo(info);
  }

  void handle_raw(XIRawEvent* raw, bool down) {
    int kc = raw->detail;
    key_hook_event ev;
    // A key code without a virtual key still gets a distinct number from 0x100 up: key code 200
    // (0xC8) becomes 0x1C8.
    ev.vk = (kc >= 0 && kc < 256 && km.vk_of[kc]) ? km.vk_of[kc] : 0x100u + static_cast<std::uint32_t>(kc & 0xFF);
    ev.down = down;
    // Only our own keystrokes count as injected: remote-desktop input and
    // test drivers come through the same XTest device and are real typing.
    ev.injected = raw->sourceid == xtest_keyboard && x11::is_own_injection_window();
    ev.flags = static_cast<std::uint32_t>(raw->flags) | (ev.injected ? 0x10u : 0u);
    on_key(ev);
  }

  void run() {
    Display* d = dpy.get();
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake[0], POLLIN, 0}};
    running = true;
    bool lost = false;
    while (!stopping.load()) {
      // Xlib may already hold events in its own queue, which poll on the socket cannot see, so the
      // queue is emptied before each wait.
      while (XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode && XGetEventData(d, &ev.xcookie)) {
          if (ev.xcookie.evtype == XI_RawKeyPress || ev.xcookie.evtype == XI_RawKeyRelease) {
            handle_raw(static_cast<XIRawEvent*>(ev.xcookie.data), ev.xcookie.evtype == XI_RawKeyPress);
          }
          XFreeEventData(d, &ev.xcookie);
        } else if (ev.type == MappingNotify) {
          XRefreshKeyboardMapping(&ev.xmapping);
          km = x11::build_keymap(d);
          // The new generation number tells key_is_down, which keeps a keymap of its own, to
          // rebuild it.
          x11::bump_keymap_generation();
        } else if (ev.type == xkb_event_base) {
          auto* xkb = reinterpret_cast<XkbAnyEvent*>(&ev);
          if (xkb->xkb_type == XkbMapNotify || xkb->xkb_type == XkbNewKeyboardNotify) {
            km = x11::build_keymap(d);
            x11::bump_keymap_generation();
          }
        }
      }
      if (poll(fds, 2, -1) < 0 && errno != EINTR) {
        lost = true;
        break;
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        lost = true;
        break;
      }
    }
    running = false;
    // A requested stop ends the loop with lost still false, so on_exit reports only a failed wait
    // or a broken connection.
    if (lost && on_exit) on_exit();
  }
};

key_hook::key_hook(std::unique_ptr<impl> p) : p_(std::move(p)) {}

result<std::unique_ptr<key_hook>> key_hook::start(std::function<void(const key_hook_event&)> on_key,
                                                  std::function<void()> on_exit) {
  auto d = x11::open_display("key hook");
  if (!d) return fail(d.error());
  auto p = std::make_unique<impl>();
  p->dpy = std::move(*d);
  p->on_key = std::move(on_key);
  p->on_exit = std::move(on_exit);
  Display* dpy = p->dpy.get();
  int event = 0, error = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &p->xi_opcode, &event, &error)) {
    return fail("x11", "the X server has no XInput extension", "XQueryExtension");
  }
  int major = 2, minor = 2;
  if (XIQueryVersion(dpy, &major, &minor) != 0 || major < 2 || (major == 2 && minor < 1)) {
    // Before 2.1 raw events stop while another client holds a grab.
    return fail("x11", "XInput 2.1 or later is needed for raw key events", "XIQueryVersion");
  }
  int xkb_opcode = 0, xkb_error = 0, xmaj = XkbMajorVersion, xmin = XkbMinorVersion;
  if (XkbQueryExtension(dpy, &xkb_opcode, &p->xkb_event_base, &xkb_error, &xmaj, &xmin)) {
    XkbSelectEvents(dpy, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                    XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
  }
  p->km = x11::build_keymap(dpy);
  p->find_xtest_keyboard();

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask;
  // Selecting on the master devices avoids a second copy of each stroke from its slave device;
  // sourceid still names the slave, which handle_raw compares with the XTest keyboard.
  mask.deviceid = XIAllMasterDevices;
  mask.mask_len = sizeof bits;
  mask.mask = bits;
  x11::error_trap trap(dpy);
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
  if (int code = trap.finish()) return fail("x11", x11::error_name(dpy, code), "XISelectEvents", code);

  if (pipe2(p->wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail("os", "cannot create wake pipe", "pipe2", errno);
  impl* raw = p.get();
  // Set before the thread exists, so running() is true as soon as start returns and cannot
  // overwrite the false of a thread that ended early.
  p->running = true;
  p->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<key_hook>(new key_hook(std::move(p)));
}

// The flag is set before the byte is written, so the thread finds it when poll returns. Because of
// the join, the hook must not be destroyed from inside its own callbacks.
key_hook::~key_hook() {
  if (!p_) return;
  p_->stopping = true;
  [[maybe_unused]] auto n = write(p_->wake[1], "s", 1);
  if (p_->thread.joinable()) p_->thread.join();
}

bool key_hook::running() const { return p_ && p_->running.load(); }

}  // namespace qbk::platform
