// The dictation recording: at most one microphone recording at a time, kept
// in memory at the device rate as mono floats, turned into the 16 kHz
// dictation WAV file when it stops.
//
// Lifecycle (see also README.md): Idle -> start_recording -> Recording ->
// stop_recording_internal (160 ms tail, signal chain) or abort_recording ->
// Idle. A start during a stop waits for the stop; a stop during a start waits
// (up to 25 x 50 ms) for the start to finish.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture_buffer.hpp"
#include "common/result.hpp"
#include "platform/keep_awake.hpp"
#include "platform/microphone.hpp"

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::audio {


// What starts and ends a dictation outside the pages: the hotkey's hold.
// The app sets it at start-up (src/app/main.cpp); each hook may be empty.
// Without them a recording knows no hold: its tail runs the whole 160 ms
// from the stop, and the automatic stop ends only the recording.
struct dictation_trigger {
  // any thread. Wall-clock ms since the epoch (0: none) of the latest press
  // that started a hold and of the latest end of a hold.
  std::function<std::uint64_t()> hold_started_ms;
  std::function<std::uint64_t()> hold_ended_ms;
  // The automatic stop's thread: ends a hold still running, without an
  // event of its own (the recording sends "recording-stopped").
  std::function<void()> end_hold;
};
// The microphone keeps recording this long after the user let go of the
// key: the end of the last word.
inline constexpr std::chrono::milliseconds recording_tail{160};

// pure. How much of the tail is left at `now_ms`. The tail runs from the end
// of the hotkey hold (`hold_end_ms`, 0 = none) when that came after the
// recording started (`started_ms`) and is not later than now; otherwise
// (a stop from a page button, a quick tap that ended before the recording
// was up, a clock step) from now, so the whole tail is still recorded.
// Times are wall-clock ms since the epoch, as the trigger gives them.
std::chrono::milliseconds recording_tail_left(std::uint64_t hold_end_ms, std::uint64_t started_ms,
                                              std::uint64_t now_ms);

// A silent recording held (held_recording_ms) for less than this is a tap,
// not a microphone problem: it answers "too short".
inline constexpr std::chrono::milliseconds shortest_recording{500};

// pure. How long a recording lasted as the user held the key, in ms. When the
// hold it belongs to has ended (the hold's end follows the latest press, which
// came before the recording started, and is not after the stop): from the
// recording's start to that end plus the tail, 0 when the hold ended before
// the recording was up. Otherwise (a stop from a page button) start to stop.
// The page's round trip to the stop is no part of it, so a loaded machine
// does not make a tap look long.
std::uint64_t held_recording_ms(std::uint64_t press_ms, std::uint64_t hold_end_ms, std::uint64_t started_ms,
                                std::uint64_t stopped_ms);

struct audio_device_info {
  std::string name;
  std::uint32_t index = 0;
};
// any thread. Input devices; a device without a readable name is left out
// but keeps its number, so every index is what start_recording opens.
result<std::vector<audio_device_info>> list_audio_devices();

// any thread. Opens (without starting) a probe stream on the default microphone.
result<void> check_mic_permission();

// any thread. Opens the desktop's sound settings.
result<void> open_privacy_settings();


// The dictation recorder: the one live recording, the hotkey trigger it
// follows, the automatic stop's timer thread, and the flags and level the
// meters, the update installer and the capture-activity query read. The app
// creates one (src/app/main.cpp) and stops it in shut_down; tests make their
// own. Destroying it drops a running recording and joins the timer.
class dictation_recorder {
 public:
  dictation_recorder();
  ~dictation_recorder();
  dictation_recorder(const dictation_recorder&) = delete;
  dictation_recorder& operator=(const dictation_recorder&) = delete;

  // Blocking-worker thread. deviceIndex: position among input devices, or
  // nullopt for the default microphone. run: the page's tag of the dictation
  // the recording belongs to, which abort_recording can name.
  result<void> start_recording(std::optional<std::uint32_t> device_index,
                               std::optional<std::string> run = std::nullopt);

  // Any worker thread (blocks up to 160 ms when a recording exists: what is
  // left of the tail after the key release). The dictation WAV bytes, or "too
  // short" (no recording, or a silent one shorter than shortest_recording),
  // "no-signal", "Failed to finalize recording buffer", or a WAV writer text.
  result<std::vector<std::uint8_t>> stop_recording_internal();

  // any thread. Discards the running recording, if any; with a run tag only
  // a recording started with that tag (another one is kept running, flags
  // untouched). Never fails here.
  result<void> abort_recording(const std::optional<std::string>& run = std::nullopt);

  // Start-up thread, before the first recording (and tests).
  void set_dictation_trigger(dictation_trigger trigger);

  // What the overlay meter loop sends as "overlay-volume" now, or nullopt
  // while no dictation runs. any thread.
  std::optional<float> overlay_volume_now() const;

  // any thread, read without a lock. True while a dictation recording is
  // starting or running (the meter loop, the update installer and the
  // capture-activity query read it).
  const std::atomic<bool>& recording() const { return recording_; }
  // RMS of the last microphone block, 0..1; the overlay meter shows
  // meter_value(level) every 33 ms while recording() is set.
  const std::atomic<float>& level() const { return level_; }
  // Bumped, with its waiters woken, each time recording() goes up: the
  // dictation meter sleeps on it while nothing records instead of polling
  // (and bumps it itself to wake its loop at its stop).
  std::atomic<std::uint32_t>& capture_starts() { return capture_starts_; }

  // Start-up thread, at exit, once no command thread runs. Drops a running
  // dictation (its sound-server thread ends with its stream) and stops and
  // joins the automatic-stop timer thread.
  void stop_threads();

  // Tests only: the automatic stop's delay (120 s in the product).
  void set_auto_stop_after_for_testing(std::chrono::milliseconds delay);

 private:
  // Members are destroyed bottom-up: the stream stops first, the keep-awake
  // hold goes last.
  struct dictation {
    platform::awake_hold awake;
    std::shared_ptr<capture_buffer> buffer;
    std::optional<platform::input_stream> stream;  // reset = capture stopped
    // The page's tag of the dictation this recording belongs to, if it gave one.
    std::optional<std::string> run;
    std::uint64_t started_ms = 0;  // wall clock, as the trigger keeps its times
  };

  // One timer thread for the recorder instead of a sleeping thread per
  // start: nothing is left sleeping when the process (or a test) ends.
  class auto_stop_timer {
   public:
    explicit auto_stop_timer(dictation_recorder& owner) : owner_(owner) {}
    ~auto_stop_timer() { stop(); }
    // Ends and joins the thread; a later arm() starts it again.
    void stop();
    void arm(std::uint64_t generation);
    void set_delay(std::chrono::milliseconds d);

   private:
    void run();

    dictation_recorder& owner_;
    std::mutex m_;
    std::condition_variable cv_;
    std::thread thread_;
    std::chrono::milliseconds delay_{dictation_time_limit};
    std::chrono::steady_clock::time_point deadline_;
    std::uint64_t generation_ = 0;
    bool armed_ = false;
    bool quit_ = false;
  };

  void announce_start();
  dictation_trigger current_trigger();
  unexpected_error start_failure(std::string text, bool log = true);
  result<void> start_locked(std::optional<std::uint32_t> device_index, std::optional<std::string> run);

  std::atomic<bool> recording_{false};
  std::atomic<float> level_{0.0f};
  // Count of successful starts; each start takes the new value.
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint32_t> capture_starts_{0};

  // What the app set as the dictation's trigger: read at each stop and by
  // the automatic stop, under its own lock.
  std::mutex trigger_mutex_;
  dictation_trigger trigger_;

  // The one live recording. The lock is held for a whole start and a whole
  // stop, so the two never interleave.
  std::mutex slot_mutex_;
  std::optional<dictation> slot_;

  // Last: its thread reads the members above until it is joined.
  auto_stop_timer auto_stop_{*this};
};

struct output_device_info {
  std::string name;  // "Output Device {i}" when the device has no name
  std::uint32_t index = 0;
};
// any thread. The system-audio outputs a meeting can capture. Failure:
// "Failed to enumerate output devices: {}".
result<std::vector<output_device_info>> list_output_devices();

// Start-up thread. The audio commands (dictation: start_recording,
// stop_recording, abort_recording; list_audio_devices,
// list_output_devices), bound to the recorder they drive, and the
// dictation's capture-activity probe.
std::vector<bridge::command_declaration> audio_commands(dictation_recorder& recorder);

}  // namespace qbk::audio
