// Session lock and sleep signals of systemd-logind on the system bus.
//
// DBUS_SYSTEM_BUS_ADDRESS, when set, names the bus (tests run a private one).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qbk::platform {

// What connecting found out; reported once, before any signal.
struct logind_setup {
  std::string bus_error;             // non-empty: no system bus, nothing follows
  bool logind = false;               // logind owns (or can be started on) the bus
  std::string session_path;          // our session's object; empty when not found
  std::string session_error;         // why no session was found
  std::optional<bool> locked_hint;   // the session's LockedHint at start
};

struct logind_handlers {
  std::function<void(const logind_setup&)> on_setup;
  // The session's Lock / Unlock request or a change of its LockedHint.
  std::function<void(bool locked)> on_lock_change;
  // The manager's PrepareForSleep: true before suspend, false after resume.
  std::function<void(bool start)> on_prepare_for_sleep;
};

class logind_monitor {
 public:
  logind_monitor();
  ~logind_monitor();
  logind_monitor(const logind_monitor&) = delete;
  logind_monitor& operator=(const logind_monitor&) = delete;

  // Blocks the calling thread, which receives every handler call. Connects,
  // subscribes, reports on_setup and then follows the signals until stop().
  // Returns right after on_setup when there is no bus or no logind.
  void run(const logind_handlers& handlers);

  // any thread; run() returns soon after, or at once if it has not started.
  void stop();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace qbk::platform
