// Session and power watcher: when the user comes back to the session (unlock)
// or the machine resumes from suspend, the dictation hotkey and keyboard hook
// are re-established through an injected self-heal, at most once per 1500 ms.
//
// Lock and unlock are logged with the session-change codes 7 and 8, suspend
// and resume with the power codes 0x4 and 0x7 (their names below); the log
// readers know these numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace qbk::platform {
class logind_monitor;
}

namespace qbk::desktop_session {

// Session-change codes.
inline constexpr std::uint32_t session_console_connect = 1;
inline constexpr std::uint32_t session_remote_connect = 3;
inline constexpr std::uint32_t session_logon = 5;
inline constexpr std::uint32_t session_lock = 7;
inline constexpr std::uint32_t session_unlock = 8;
// Power-event codes.
inline constexpr std::uint32_t power_suspend = 0x4;
inline constexpr std::uint32_t power_resume_suspend = 0x7;
inline constexpr std::uint32_t power_resume_automatic = 0x12;

inline constexpr std::uint64_t heal_debounce_ms = 1500;

// any thread; pure. "lock", "unlock", ... or "other".
std::string_view session_change_name(std::uint32_t code);
std::string_view power_event_name(std::uint32_t code);

struct watcher_deps {
  // The hotkey subsystem's self-heal; called on the watcher's thread.
  std::function<void(std::string_view reason)> self_heal;
  // Wall-clock milliseconds since 1970 (0 before it); default: the system clock.
  std::function<std::uint64_t()> now_ms;
  // Default: common::log_line.
  std::function<void(std::string_view line)> log;
};

// What the watcher does with each notification. One instance per watcher,
// used on the watcher's thread only.
class session_events {
 public:
  explicit session_events(watcher_deps deps);

  // Logs "[session] WTSSESSION_CHANGE code={code} ({name})"; heals on 1, 3, 5, 8.
  void on_session_change(std::uint32_t code);
  // Logs "[session] POWERBROADCAST code=0x{code} ({name})"; heals on 0x7, 0x12.
  void on_power_event(std::uint32_t code);
  // The session's lock state as logind reports it (the Lock/Unlock signals
  // and LockedHint both report one change: only a change is passed on).
  void on_lock_state(bool locked);
  void set_initial_lock_state(std::optional<bool> locked) { locked_ = locked; }

 private:
  void debounced_heal(std::string_view reason);

  watcher_deps deps_;
  std::uint64_t last_heal_ms_ = 0;
  std::optional<bool> locked_;
};

// A running watcher thread; stop() (or the destructor) ends and joins it.
class watcher {
 public:
  ~watcher();
  watcher(const watcher&) = delete;
  watcher& operator=(const watcher&) = delete;
  // any thread.
  void stop();

 private:
  friend std::unique_ptr<watcher> start_watcher(watcher_deps deps);
  struct impl;
  explicit watcher(std::unique_ptr<impl> impl);
  std::unique_ptr<impl> impl_;
};

// any thread. Starts a watcher thread on the system bus. Without a system bus
// or logind it logs one line and its thread ends; nothing fails.
std::unique_ptr<watcher> start_watcher(watcher_deps deps);

// start-up thread; once. The app's watcher, logging to the program's log; the
// app stops it at exit before the hotkey system it heals. A thread that cannot
// start stops the program ("failed to spawn thread: ...", status 1).
std::unique_ptr<watcher> spawn_watcher(std::function<void(std::string_view reason)> self_heal);

}  // namespace qbk::desktop_session
