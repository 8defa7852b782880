#include "platform/ui_thread.hpp"

#include <glib.h>

namespace qbk::platform {

void post_to_ui(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  // The destroy-notify frees the closure even when the source never runs
  // (main loop gone at shutdown).
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_ui_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace qbk::platform
