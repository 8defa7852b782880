// What the shell's own files share: its one process-wide state and the
// hooks start_shell hands to the web shell. Other modules use shell.hpp.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/page_messages.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/windows.hpp"
#include "platform/web_shell.hpp"
#include "shell/shell.hpp"
#include "shell/user_files.hpp"

namespace qbk::shell {

// An event on its way from its sender's thread to the ui thread.
struct sent_event {
  std::string envelope;
  std::optional<std::string> target;
};

// Events sent and not yet taken by the ui thread, in order; any thread.
struct sent_events {
  std::mutex m;
  std::vector<sent_event> events;  // guarded by m; non-empty: a trip to the ui thread is posted
};

// Process-wide state of the shell; ui thread only unless marked.
struct shell_runtime {
  std::string policy;  // the content-security policy, built once from the endpoints
  bridge::event_queues queues;
  // Where the states are saved; unset when there is no config folder or the
  // file there could not be read at start.
  std::optional<std::filesystem::path> window_state_path;
  bool state_save_pending = false;
  // Every window's state: as read at start, then each window's last geometry
  // while shown and neither maximized nor minimized. Windows that are gone
  // (a closed copilot clone) keep theirs for their next creation.
  window_states states;
  bool states_changed = false;  // something to write
  // Set until the setup windows are built: run once when `main`'s page is
  // ready (or by the fallback timer), then empty.
  std::function<void()> after_main_ready;
  bool closing = false;  // close_shell began: no window is built any more
  // The taskbar state the copilot windows get: the last set_stealth_taskbar
  // (a copilot window made later is made with it).
  bool stealth_taskbar = false;
  const bridge::command_dispatcher* commands = nullptr;  // shell_options::commands
  // shell_options::startup_timing: `main`'s page reports its first paint.
  bool startup_timing = false;
  sent_events sent;  // any thread
};
shell_runtime& rt();

// ---- routing (routing.cpp) ----
// ui thread. Events from any thread reach the pages through the ui thread.
void install_event_sink();
// ui thread. One message of window `label`'s page; `reply` answers its promise.
void on_message(const std::string& label, const std::string& text, std::function<void(const std::string&)> reply);

// ---- the pages' scheme (page_scheme.cpp) ----
// ui thread. The embedded page at `path` with its headers, or 404.
platform::scheme_reply serve(const std::string& path);

// ---- the windows' saved state (window_state.cpp) ----
// ui thread, at start. Reads the saved states from `file`, waiting briefly
// for a read that failed for a passing reason; a file that still cannot be
// read is left alone and no state is saved in this run.
void load_window_states(const std::filesystem::path& file);
// ui thread.
void save_window_state_now();
void on_geometry_changed(const std::string& label);
// ui thread. Builds a window with its saved state applied.
result<void> create_window(bridge::window_spec spec);

}  // namespace qbk::shell
