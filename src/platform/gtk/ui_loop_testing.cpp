#include "platform/ui_loop_testing.hpp"

#include <gtk/gtk.h>

namespace qbk::platform {

bool init_ui_toolkit_for_testing() { return gtk_init_check(nullptr, nullptr); }

bool pump_ui_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    // Non-blocking, so a done() that turns true through another process (a
    // probe) is seen without a wake-up of our context.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

}  // namespace qbk::platform
