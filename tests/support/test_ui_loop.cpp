#include "support/test_ui_loop.hpp"

#include <gtk/gtk.h>

#include <future>
#include <optional>
#include <mutex>
#include <thread>

namespace qbk::test {
namespace {

std::mutex loop_mutex;
std::thread loop_thread;  // guarded by loop_mutex
std::optional<bool> started;  // guarded by loop_mutex

}  // namespace

bool start_test_ui_thread() {
  std::lock_guard lock(loop_mutex);
  if (started) return *started;
  std::promise<bool> ready;
  auto fut = ready.get_future();
  loop_thread = std::thread([&ready] {
    // The default main context belongs to this thread from here on, so
    // on_ui_thread() is true on it and post_to_ui work runs here.
    g_main_context_acquire(g_main_context_default());
    if (!gtk_init_check(nullptr, nullptr)) {
      ready.set_value(false);
      return;
    }
    ready.set_value(true);
    gtk_main();
  });
  started = fut.get();
  if (!*started) loop_thread.join();
  return *started;
}

void stop_test_ui_thread() {
  std::lock_guard lock(loop_mutex);
  if (!started || !*started || !loop_thread.joinable()) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  loop_thread.join();
}

bool claim_ui_thread() { return g_main_context_acquire(g_main_context_default()); }

void release_ui_thread() { g_main_context_release(g_main_context_default()); }

}  // namespace qbk::test
