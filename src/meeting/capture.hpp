// Meeting capture: what the computer plays (the other participants, from an
// output device's monitor) recorded as <meeting id>.wav in the meetings
// folder, with the microphone track (mic_track.hpp) as the second track.
// While a capture runs it writes 16 kHz mono 16-bit samples to the track,
// appends the same samples to the live sample buffer, publishes the level
// that the meeting meter sends as "meeting-volume", and runs the meeting's
// live transcript (when that service is installed) on a thread of its own.
//
// At most one capture at a time; see README.md for the states, threads and
// lock order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/wav.hpp"
#include "bridge/command_declaration.hpp"
#include "common/counted_threads.hpp"
#include "common/result.hpp"
#include "meeting/files.hpp"
#include "meeting/live_samples.hpp"
#include "meeting/live_transcript.hpp"
#include "meeting/mic_track.hpp"
#include "platform/system_audio.hpp"

namespace qbk::meeting {

struct capture_result {
  std::string meeting_id;
  std::filesystem::path wav_path;
  double duration_secs = 0.0;  // samples written to <id>.wav / 16000
  std::optional<std::filesystem::path> candidate_wav_path;  // none without a microphone track
};

// What a capture hands to the live transcript.
struct live_stream_request {
  std::string email;
  std::string token;
  std::string meeting_id;
  // The live transcript's own reader of the capture's samples, opened before
  // the first sample: its position is what has been sent, so a reconnected
  // stream resumes there. Closed (and the samples it held back freed) when
  // the live-transcript thread ends.
  std::shared_ptr<live_sample_reader> audio;
  std::shared_ptr<std::atomic<bool>> stop_flag;  // set once when the capture ends
  // Where the stream's lines are kept (the meeting recorder's list; shared,
  // so a stream thread that outlives its capture never writes into a list
  // that is gone). Never null.
  std::shared_ptr<live_transcript> transcript;
};

// Services of other subsystems that a capture calls; each may be empty (the
// capture then goes without). Installed at start-up.
struct capture_services {
  // any thread: forget the previous meeting's live transcript.
  std::function<void()> clear_live_transcript;
  // Runs on the capture's own live-transcript thread until the stream ends;
  // an error is logged and never touches the capture.
  std::function<result<void>(const live_stream_request&)> run_live_stream;
  // any thread, returns at once: ends a running interview session.
  std::function<void()> stop_interview_on_capture_failure;
  // How many of the newest samples the live sample buffer keeps besides what
  // its readers have not read (the interview's forced answer looks back over
  // them). 0: only the unread ones.
  std::size_t recent_samples_kept = 0;
  // Tests only: runs on the capture thread once per packet read, before it is
  // converted; what it throws ends the capture as any failure of the capture
  // thread does.
  std::function<void()> packet_read_for_testing;
  // The stop's thread, once a failed capture's tracks are closed: keeps the
  // recording (system track, microphone track if any, the failure's text)
  // in the library for a later transcription.
  std::function<void(const std::string& meeting_id, const std::filesystem::path& track,
                     const std::optional<std::filesystem::path>& microphone_track, const std::string& error)>
      keep_failed_recording;
};

// Start-up thread, before the first capture. Completes the header of every
// track in the meetings folder that a crash left unfinished, keeping every
// data byte. Logs what it repaired; never fails.
void repair_unfinished_tracks();
// Any thread: the same for the given tracks only (what the start listed, so
// a track a capture is writing meanwhile is never touched).
void repair_unfinished_tracks(const std::vector<std::filesystem::path>& tracks);

// The meeting's recorder: the one capture (its state, threads and hooks),
// the session microphone beside it, the live transcript's lines, the lock
// of the library's files, the count of transcriptions in flight, and the flags and level the meeting meter and
// the update installer read. The app creates one (src/app/main.cpp) and
// stops it in shut_down; tests make their own. Destroying it stops a running
// capture (its tracks are finalised) and waits for the stop threads.
class recorder {
 public:
  recorder();
  ~recorder();
  recorder(const recorder&) = delete;
  recorder& operator=(const recorder&) = delete;

  // Start-up (and tests): replaces the hooks.
  void set_capture_services(capture_services services);
  // Start-up: a module sets its own hooks in `change` and leaves the others
  // as they are, so modules may register in any order.
  void update_capture_services(const std::function<void(capture_services&)>& change);
  // any thread. A copy of the hooks installed now.
  capture_services installed_capture_services();

  // Blocking worker. The new meeting id. `interview_session_id` names the
  // interview the capture is started for (the pages start the capture of an
  // interview themselves, then the interview on it; its capture is marked
  // as such on disk before its tracks exist, interview_tracks.hpp); none for
  // a plain meeting. The microphone track is candidate-<id>.wav. Failures:
  // the update guard's texts, "Meeting capture already in progress", the
  // meetings folder's texts, the device set-up texts ("Failed
  // to enumerate devices: {}", "No output device at index {}: {}", "No
  // default output device: {}", "Failed to initialize loopback client: {}",
  // "Failed to create WAV file: {}", "Failed to create WAV writer: {}",
  // "Failed to start capture stream: {}", "Capture startup cancelled"), the
  // session microphone's start texts, "Audio capture startup timed out",
  // "Audio capture stopped during startup. Please retry."
  result<std::string> start_meeting_capture(std::optional<std::uint32_t> device_index, const std::string& email,
                                            const std::string& token,
                                            const std::optional<std::string>& interview_session_id = std::nullopt);

  // Blocking worker (or the stop thread of a failed capture). Failures: "This
  // capture has already ended", "No active meeting capture", "Capture thread
  // panicked", the capture thread's error text. A microphone that cannot be
  // stopped is logged and gives candidate_wav_path none: the system-audio
  // track is complete and the meeting stays transcribable.
  result<capture_result> stop_meeting_capture(const std::optional<std::string>& capture_id);

  // any thread. Failures: "Audio capture stopped during startup. Check your
  // devices and permissions, then retry.", the session microphone's error.
  result<void> verify_capture_ready(const std::string& capture_id);

  // any thread. The running capture's buffer (a new reference) or null.
  std::shared_ptr<live_sample_buffer> live_samples_handle();
  // any thread. The running capture's meeting id.
  std::optional<std::string> current_meeting_id();
  // any thread. The interview session the running capture was started for:
  // none when no capture runs, "" for a plain meeting.
  std::optional<std::string> current_capture_interview();

  // The session microphone (the capture's second track, or alone for the
  // pages' own commands).
  session_mic& mic() { return mic_; }
  // The running (or last) meeting's live transcript lines.
  live_transcript& transcript() { return *transcript_; }
  // The one lock over the library's index, records and notes (files.hpp).
  meeting_files& files() { return files_; }
  // Transcriptions in flight (one unit per running pipeline,
  // transcription.hpp); read by the update-install guard. any thread.
  std::atomic<std::uint32_t>& processing_count() { return processing_count_; }

  // any thread, without a lock. True while a capture is starting or running,
  // and the RMS of its last system-audio block; the meeting meter shows them
  // every 100 ms.
  const std::atomic<bool>& capture_active() const { return capture_active_; }
  const std::atomic<float>& system_audio_level() const { return system_audio_level_; }
  // Bumped, with its waiters woken, each time capture_active() goes up: the
  // meeting meter sleeps on it while nothing records (and bumps it itself
  // to wake its loop at its stop).
  std::atomic<std::uint32_t>& capture_starts() { return capture_starts_; }

  // The meeting's own threads besides the capture's: the live-transcript
  // thread of each capture and the meeting answers' workers. Counted, so the
  // exit can wait for them.
  common::counted_threads& threads() { return threads_; }

  // Start-up thread, at exit, once no command thread runs. Stops a running
  // capture and a session microphone that runs alone, so their tracks are
  // finalised, and waits for the stop threads of failed captures; then no
  // live transcript or answer starts any more, and it waits up to `grace`
  // (none: for ever) for those running. Returns how many still run: a
  // backend call or a stream's close past the grace is a thread let go.
  std::size_t stop_capture_threads(std::optional<std::chrono::milliseconds> grace = std::nullopt);

  // Tests only: a wait for the stop threads of failed captures to finish.
  void wait_for_stop_threads_for_testing();

 private:
  struct capture_args;
  struct capture_state;

  capture_services current_services();
  result<double> capture_loop(platform::loopback_stream& stream, audio::wav_file_writer& writer, const capture_args& a);
  result<double> run_capture_thread(const capture_args& a);
  void capture_thread_main(capture_args a);
  void stop_failed_capture(std::string meeting_id);

  meeting_files files_;
  session_mic mic_;
  std::shared_ptr<live_transcript> transcript_;
  std::atomic<std::uint32_t> processing_count_{0};
  std::atomic<bool> capture_active_{false};
  std::atomic<float> system_audio_level_{0.0f};
  std::atomic<std::uint32_t> capture_starts_{0};

  std::mutex services_mutex_;
  capture_services services_;

  std::mutex capture_mutex_;  // held for a whole start, stop and readiness check
  std::unique_ptr<capture_state> state_;

  // How long a start waits for the capture thread to say it runs.
  static constexpr std::chrono::milliseconds startup_wait_{25'000};

  // Stop threads of failed captures, counted so the stop and tests can wait
  // for them.
  std::mutex stop_threads_mutex_;
  std::condition_variable stop_threads_cv_;
  int stop_threads_running_ = 0;

  // Last: its destructor waits for the threads that use the members above.
  common::counted_threads threads_;
};

// start-up thread. start_meeting_capture, stop_meeting_capture and
// verify_capture_ready, with `r` captured: `r` must outlive the dispatcher
// made from them.
std::vector<bridge::command_declaration> meeting_capture_commands(recorder& r);

// start-up thread, before the first dispatch: the capture-activity probe on
// `r`.
void connect_meeting_capture(recorder& r);

}  // namespace qbk::meeting
