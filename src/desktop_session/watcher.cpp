/*
 * Turns logind's lock and sleep notifications into log lines and debounced calls of the self-heal
 * hook. start_watcher runs the monitor on its own thread; its handlers map each notification to a
 * numeric code and pass it to session_events, which also lives on that thread and so needs no
 * lock. Codes that mean a return to the session or a resume go to debounced_heal. Shutdown has to
 * stop the monitor before it joins the thread that is inside run().
 */
#include "desktop_session/watcher.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/log.hpp"
#include "platform/logind.hpp"

namespace qbk::desktop_session {
namespace {

std::uint64_t system_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// now_ms and log are callable after this; self_heal may stay empty and is tested before its call.
watcher_deps with_defaults(watcher_deps deps) {
  if (!deps.now_ms) deps.now_ms = system_now_ms;
  if (!deps.log) deps.log = [](std::string_view line) { common::log_line(line); };
  return deps;
}

// The checks go from the widest loss to the narrowest: without the bus or logind nothing works and
// one line ends the report, while a missing session costs just lock and unlock.
void log_setup(const watcher_deps& deps, const platform::logind_setup& setup) {
  if (!setup.bus_error.empty()) {
    deps.log(fmt::format("[session] system bus unavailable ({}) — session/power events disabled", setup.bus_error));
    return;
  }
  if (!setup.logind) {
    deps.log("[session] logind is not on the system bus — session/power events disabled");
    return;
  }
  if (!setup.session_path.empty()) {
    deps.log("[session] logind session notifications registered");
  } else {
    deps.log(fmt::format("[session] logind session not found ({}) — lock/unlock signals unavailable",
                         setup.session_error));
  }
  deps.log("[session] PrepareForSleep notifications registered");
  deps.log(fmt::format("[session] logind watcher ready (session={})",
                       setup.session_path.empty() ? "none" : setup.session_path));
}

}  // namespace

std::string_view session_change_name(std::uint32_t code) {
  switch (code) {
    case 1: return "console_connect";
    case 2: return "console_disconnect";
    case 3: return "remote_connect";
    case 4: return "remote_disconnect";
    case 5: return "logon";
    case 6: return "logoff";
    case 7: return "lock";
    case 8: return "unlock";
    default: return "other";
  }
}

std::string_view power_event_name(std::uint32_t code) {
  switch (code) {
    case 0x4: return "suspend";
    case 0x7: return "resume_suspend";
    case 0x12: return "resume_automatic";
    default: return "other";
  }
}

session_events::session_events(watcher_deps deps) : deps_(with_defaults(std::move(deps))) {}

void session_events::on_session_change(std::uint32_t code) {
  deps_.log(fmt::format("[session] WTSSESSION_CHANGE code={} ({})", code, session_change_name(code)));
  if (code == session_console_connect || code == session_remote_connect || code == session_logon ||
      code == session_unlock)
    debounced_heal("session wake/unlock");
}

void session_events::on_power_event(std::uint32_t code) {
  deps_.log(fmt::format("[session] POWERBROADCAST code=0x{:x} ({})", code, power_event_name(code)));
  if (code == power_resume_suspend || code == power_resume_automatic) debounced_heal("resume from suspend");
}

void session_events::on_lock_state(bool locked) {
  // While locked_ is nullopt it equals neither value, so the first report is passed on even if it
  // is "unlocked".
  if (locked_ == locked) return;
  locked_ = locked;
  on_session_change(locked ? session_lock : session_unlock);
}

void session_events::debounced_heal(std::string_view reason) {
  const std::uint64_t now = deps_.now_ms();
  // A clock set back counts as no time passed: no heal until it has caught up.
  const std::uint64_t elapsed = now > last_heal_ms_ ? now - last_heal_ms_ : 0;
  // After a heal at 10000, an event at 11400 is dropped and one at 11500 heals. Dropped events do
  // not move last_heal_ms_, so steady events cannot put off healing for good. Unlock and resume
  // share this limit.
  if (elapsed < heal_debounce_ms) return;
  last_heal_ms_ = now;
  if (deps_.self_heal) deps_.self_heal(reason);
}

struct watcher::impl {
  platform::logind_monitor monitor;
  std::thread thread;
};

watcher::watcher(std::unique_ptr<impl> impl) : impl_(std::move(impl)) {}

watcher::~watcher() { stop(); }

void watcher::stop() {
  // A second call, such as the destructor after an explicit stop(), finds nothing to join and
  // returns.
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->monitor.stop();
  impl_->thread.join();
}

std::unique_ptr<watcher> start_watcher(watcher_deps deps) {
  auto state = std::make_unique<watcher::impl>();
  // state is moved into the watcher below, but the monitor stays at the same heap address, and the
  // destructor joins the thread before freeing it.
  auto* monitor = &state->monitor;
  state->thread = std::thread([monitor, deps = with_defaults(std::move(deps))] {
    session_events events(deps);
    platform::logind_handlers handlers;
    handlers.on_setup = [&](const platform::logind_setup& setup) {
      // The hint sets the starting state without a heal; a later report of the same state is then
      // ignored.
      events.set_initial_lock_state(setup.locked_hint);
      log_setup(deps, setup);
    };
    handlers.on_lock_change = [&](bool locked) { events.on_lock_state(locked); };
    handlers.on_prepare_for_sleep = [&](bool start) {
      events.on_power_event(start ? power_suspend : power_resume_suspend);
    };
    monitor->run(handlers);
  });
  return std::unique_ptr<watcher>(new watcher(std::move(state)));
}

std::unique_ptr<watcher> spawn_watcher(std::function<void(std::string_view reason)> self_heal) {
  try {
    return start_watcher({std::move(self_heal), nullptr, nullptr});
  } catch (const std::system_error& e) {
    common::log_line(fmt::format("failed to spawn thread: {}", e.what()));
    std::exit(1);
  }
}

}  // namespace qbk::desktop_session
