#include "support/ui_loop_testing.hpp"

#include <gtk/gtk.h>

namespace qbk::test {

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

void set_default_window_icon_for_testing(const std::optional<platform::rgba_image>& icon) {
  if (!icon) {
    gtk_window_set_default_icon_list(nullptr);
    return;
  }
  GBytes* bytes = g_bytes_new(icon->pixels.data(), icon->pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                static_cast<int>(icon->height), static_cast<int>(icon->width) * 4);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

}  // namespace qbk::test
