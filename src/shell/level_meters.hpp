// The two level-meter loops: the dictation level as "overlay-volume" every
// 33 ms and the meeting's system-audio level as "meeting-volume" every 100 ms,
// each only while its capture runs. With a start counter the loop sleeps
// while its capture is off until the counter moves (no idle wake-ups).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace qbk::shell {

struct level_meter {
  std::string event;                 // "overlay-volume" or "meeting-volume"
  std::chrono::milliseconds period;  // 33 or 100
  const std::atomic<bool>* active;   // owned by the audio subsystem, lives for the process
  const std::atomic<float>* level;
  // Bumped and notified after `active` goes up (audio::capture_starts); null:
  // the loop polls `active` every period instead.
  std::atomic<std::uint32_t>* starts = nullptr;
};

level_meter dictation_level_meter(const std::atomic<bool>& recording, const std::atomic<float>& level,
                                  std::atomic<std::uint32_t>* starts = nullptr);
level_meter meeting_level_meter(const std::atomic<bool>& capture_active, const std::atomic<float>& level,
                                std::atomic<std::uint32_t>* starts = nullptr);

// One pass: when active, sends the level to all windows. Returns whether it sent.
bool level_meter_pass(const level_meter& m);

// A running level-meter thread: passes, with the period's sleep after each,
// until stop() (or the destructor), which wakes the sleep and joins it.
class level_meter_thread {
 public:
  ~level_meter_thread();
  level_meter_thread(const level_meter_thread&) = delete;
  level_meter_thread& operator=(const level_meter_thread&) = delete;
  // any thread but the meter's own.
  void stop();

  struct impl;

 private:
  friend std::unique_ptr<level_meter_thread> start_level_meter(level_meter m, std::string* why);
  explicit level_meter_thread(std::unique_ptr<impl> p);
  std::unique_ptr<impl> p_;
};

// any thread. Starts the meter's thread; nullptr (with the system's reason in
// `why`) when the thread cannot start.
std::unique_ptr<level_meter_thread> start_level_meter(level_meter m, std::string* why);

}  // namespace qbk::shell
