// The update-install guard: no update installs while anything records, an
// interview runs or a meeting is processed, and nothing of that kind starts
// while an update installs.
//
// One process-wide lock guards `installing`. A start calls
// ensure_no_update_install first and keeps the returned hold until it has
// raised its own activity source (or failed); begin_update_install reads the
// sources while holding the lock. So either the start comes first and the
// install sees it busy, or the install comes first and the start fails.
//
// Waiting for the lock: a start may hold it up to 25 s (a meeting capture
// waiting for its capture thread). Every wait here is bounded, and on the ui
// thread nothing waits at all: the lock is only tried there, so no window
// ever freezes behind a slow start.
//
// If code unwinds from an exception while holding the lock, the lock is marked
// broken for the rest of the process and every later operation here fails
// with "Update state unavailable".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::activity {

inline constexpr std::string_view k_update_installing_text = "An update is being installed. Retry after it finishes.";
inline constexpr std::string_view k_finish_work_text =
    "Finish recording, interview, or meeting processing before installing or restarting.";
inline constexpr std::string_view k_update_state_unavailable_text = "Update state unavailable";

// Longer than the longest legitimate hold (25 s).
inline constexpr std::chrono::milliseconds k_update_lock_wait{30'000};

// The held update-install lock. Move-only; released on destruction or by
// release(). Destroyed during stack unwinding, it marks the lock broken.
class update_install_hold {
 public:
  update_install_hold(update_install_hold&& o) noexcept;
  update_install_hold& operator=(update_install_hold&&) = delete;
  update_install_hold(const update_install_hold&) = delete;
  ~update_install_hold();
  void release();

 private:
  friend class update_guard_access;
  explicit update_install_hold(std::unique_lock<std::timed_mutex> lock);
  std::unique_lock<std::timed_mutex> lock_;
  int uncaught_at_start_;
};

// Any thread. The guard every start of a recording, session microphone,
// meeting capture or meeting transcription calls first. Failures:
// k_update_installing_text, k_update_state_unavailable_text (broken lock, or
// the lock not obtained within `max_wait`; on the ui thread it is not waited
// for at all).
result<update_install_hold> ensure_no_update_install(std::chrono::milliseconds max_wait = k_update_lock_wait);

// Any thread (the window rule has been applied). Fails with
// k_finish_work_text while anything is active or an install already runs
// (also when a start keeps the lock past `max_wait`), and with
// k_update_state_unavailable_text when the lock is broken.
result<void> begin_update_install(std::chrono::milliseconds max_wait = k_update_lock_wait);

// Any thread. Clears `installing`. Fails only with
// k_update_state_unavailable_text when the lock is broken.
result<void> end_update_install(std::chrono::milliseconds max_wait = k_update_lock_wait);

// Any thread, no lock: whether anything records, an interview runs or a
// meeting transcription is in progress.
bool capture_activity();

// The activity sources, in the order they are read. Each is owned and written
// by its subsystem; that subsystem sets the probe that reads it (an atomic
// load, no lock) at start-up. A source without a probe reads as idle.
enum class activity_source {
  dictation_recording,     // audio: a dictation recording is starting or running
  meeting_capture_active,  // audio: a meeting's system-audio capture is starting or running
  session_mic_active,      // audio: the session microphone records
  interview_active,        // interview copilot: a session runs
  processing_count,        // meetings: transcriptions in progress (busy when non-zero)
};
// Any thread. An empty function removes the probe.
void set_activity_probe(activity_source source, std::function<bool()> busy);

// Any thread, no lock: the current value of one source (idle without a probe).
bool activity_busy(activity_source source);

// Any thread. Whether an update install has been begun and not ended.
bool update_installing();

// Tests only: installing false, the lock whole again, no probes.
void reset_update_guard_for_testing();

// any thread. get_capture_activity and is_meeting_capturing_cmd (the
// updater declares begin_update_install and end_update_install).
std::vector<bridge::command_declaration> update_guard_commands();

}  // namespace qbk::activity
