#include "activity/update_guard.hpp"

#include <array>
#include <exception>
#include <string>

#include "common/log.hpp"
#include "bridge/command_declaration.hpp"
#include "platform/ui_thread.hpp"

namespace qbk::activity {
using nlohmann::json;

namespace {

struct guard_state {
  std::timed_mutex lock;                // UPDATE_INSTALL
  std::atomic<bool> installing{false};  // written under `lock` (see end_update_install)
  std::atomic<bool> broken{false};

  std::mutex probes_mutex;  // a leaf lock: nothing is called under it but the probes' atomic loads
  std::array<std::function<bool()>, 5> probes;
};

guard_state& state() {
  // process-wide: the guard between an update's install and every recording,
  // reached from the updater, dictation and meeting threads alike.
  static guard_state s;
  return s;
}

// The lock, waited for at most `max_wait`, and never on the ui thread, whose
// stall would freeze every window.
std::unique_lock<std::timed_mutex> take(std::chrono::milliseconds max_wait) {
  auto& s = state();
  std::unique_lock<std::timed_mutex> lock(s.lock, std::defer_lock);
  if (platform::on_ui_thread())
    (void)lock.try_lock();
  else
    (void)lock.try_lock_for(max_wait);
  return lock;
}

qbk::unexpected_error failure(std::string_view text) { return fail("update", std::string(text)); }

}  // namespace

// Only this file makes holds.
class update_guard_access {
 public:
  static update_install_hold make(std::unique_lock<std::timed_mutex> lock) { return update_install_hold(std::move(lock)); }
};

update_install_hold::update_install_hold(std::unique_lock<std::timed_mutex> lock)
    : lock_(std::move(lock)), uncaught_at_start_(std::uncaught_exceptions()) {}

update_install_hold::update_install_hold(update_install_hold&& o) noexcept
    : lock_(std::move(o.lock_)), uncaught_at_start_(o.uncaught_at_start_) {}

update_install_hold::~update_install_hold() {
  // Unwinding past a held lock means the start died half-way: its activity
  // source may be wrong, so the state is not trusted again.
  if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_at_start_) {
    state().broken = true;
    common::log_line("[update] a start failed while holding the update-install lock; update state is unavailable");
  }
}

void update_install_hold::release() {
  if (lock_.owns_lock()) lock_.unlock();
}

result<update_install_hold> ensure_no_update_install(std::chrono::milliseconds max_wait) {
  auto& s = state();
  auto lock = take(max_wait);
  if (!lock.owns_lock()) return failure(k_update_state_unavailable_text);
  if (s.broken) return failure(k_update_state_unavailable_text);
  if (s.installing) return failure(k_update_installing_text);
  return update_guard_access::make(std::move(lock));
}

result<void> begin_update_install(std::chrono::milliseconds max_wait) {
  auto& s = state();
  auto lock = take(max_wait);
  // A start still holds the lock after the wait: something is starting, so
  // the answer is the same as for something running.
  if (!lock.owns_lock()) return failure(k_finish_work_text);
  if (s.broken) return failure(k_update_state_unavailable_text);
  if (s.installing) return failure(k_finish_work_text);
  if (capture_activity()) return failure(k_finish_work_text);
  s.installing = true;
  return {};
}

result<void> end_update_install(std::chrono::milliseconds max_wait) {
  auto& s = state();
  auto lock = take(max_wait);
  if (s.broken) return failure(k_update_state_unavailable_text);
  // Clearing without the lock (when a start keeps it past the wait) cannot
  // let a start and an install cross: only begin_update_install sets it, and
  // that needs the lock. Refusing here instead would block every recording
  // until the program restarts.
  s.installing = false;
  return {};
}

bool capture_activity() {
  auto& s = state();
  std::lock_guard lock(s.probes_mutex);
  for (const auto& probe : s.probes)
    if (probe && probe()) return true;
  return false;
}

void set_activity_probe(activity_source source, std::function<bool()> busy) {
  auto& s = state();
  std::lock_guard lock(s.probes_mutex);
  s.probes.at(static_cast<size_t>(source)) = std::move(busy);
}

bool activity_busy(activity_source source) {
  auto& s = state();
  std::lock_guard lock(s.probes_mutex);
  const auto& probe = s.probes.at(static_cast<size_t>(source));
  return probe && probe();
}

bool update_installing() { return state().installing; }

void reset_update_guard_for_testing() {
  auto& s = state();
  s.installing = false;
  s.broken = false;
  std::lock_guard lock(s.probes_mutex);
  for (auto& p : s.probes) p = nullptr;
}

std::vector<bridge::command_declaration> update_guard_commands() {
  std::vector<bridge::command_declaration> out;
  using bridge::command_call;
  out.push_back(bridge::declare(bridge::returns<bool>({.name = "get_capture_activity"}),
                                [](const command_call&) -> result<json> { return capture_activity(); }));
  // A refused window gets false from the dispatcher (the row's refusal value).
  out.push_back(bridge::declare(
      bridge::returns<bool>({.name = "is_meeting_capturing_cmd", .on_refusal = bridge::refusal_answer::false_value}),
      [](const command_call&) -> result<json> { return activity_busy(activity_source::meeting_capture_active); }));
  return out;
}

}  // namespace qbk::activity
