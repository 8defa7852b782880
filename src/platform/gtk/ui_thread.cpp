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

void drain_ui_queue(int max_rounds) {
  for (int i = 0; i < max_rounds && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace qbk::platform
