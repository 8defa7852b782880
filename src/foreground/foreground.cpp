#include "foreground/foreground.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/keyboard.hpp"
#include "platform/windows.hpp"

namespace qbk::foreground {
namespace {

// The window in front at the last accepted press, and its program's name.
struct foreground_state {
  std::atomic<platform::window_id> saved{0};
  std::mutex mutex;
  std::string last_app;  // guarded by mutex
};

foreground_state& state() {
  // process-wide: the window in front when the hotkey was pressed; the hotkey
  // thread writes it and the paste of any feature reads it back.
  static foreground_state s;
  return s;
}

}  // namespace

void capture_foreground_app() {
  platform::window_id w = platform::foreground_window();
  state().saved.exchange(w);
  std::string name = platform::window_program_name(w);
  std::lock_guard lock(state().mutex);
  state().last_app = std::move(name);
}

bool restore_foreground_window(std::chrono::milliseconds limit) {
  platform::window_id w = state().saved.load();
  if (!w) return false;
  if (platform::foreground_window() == w) return true;
  platform::activate_window(w);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (platform::foreground_window() != w && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::optional<std::string> get_last_foreground_app() {
  std::lock_guard lock(state().mutex);
  if (state().last_app.empty()) return std::nullopt;
  return state().last_app;
}

void forget_foreground_app() {
  state().saved = 0;
  std::lock_guard lock(state().mutex);
  state().last_app.clear();
}

}  // namespace qbk::foreground
