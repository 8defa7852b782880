// Watches the desktop's startup notifications as a launcher or a panel does:
// the messages sent to the root window (_NET_STARTUP_INFO_BEGIN, then
// _NET_STARTUP_INFO for the rest, 20 bytes each, up to a NUL). Prints
// "ready" once it listens, then every whole message on a line of its own,
// e.g. `remove: ID=launch-1_TIME42`. Runs until it is ended.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "startup_watch: no display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  // The messages are sent to the root window with PropertyChangeMask.
  XSelectInput(display, root, PropertyChangeMask);
  const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
  const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  // A message in parts, by the sender's window.
  std::map<Window, std::string> partial;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage || event.xclient.format != 8) continue;
    const Atom type = event.xclient.message_type;
    if (type != begin && type != more) continue;
    const Window from = event.xclient.window;
    if (type == begin) partial[from].clear();
    else if (!partial.contains(from)) continue;
    const char* bytes = event.xclient.data.b;
    const std::size_t length = strnlen(bytes, 20);
    partial[from].append(bytes, length);
    if (length < 20) {
      std::printf("%s\n", partial[from].c_str());
      std::fflush(stdout);
      partial.erase(from);
    }
  }
}
