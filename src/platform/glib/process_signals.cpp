#include "platform/process_signals.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

namespace qbk::platform {

void handle_termination_signals(std::function<void(int signal)> on_signal) {
  // GLib's own handler only writes to a wake-up pipe; the callback below runs
  // from the main loop, where nothing is half-done, unlike in a signal handler.
  static std::function<void(int)> handler;
  handler = std::move(on_signal);
  auto dispatch = [](gpointer data) -> gboolean {
    if (handler) handler(GPOINTER_TO_INT(data));
    return G_SOURCE_CONTINUE;
  };
  for (int signal : {SIGTERM, SIGINT}) g_unix_signal_add(signal, dispatch, GINT_TO_POINTER(signal));
}

}  // namespace qbk::platform
