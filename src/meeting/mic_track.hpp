// The session microphone: the local user's side of a meeting or an interview
// (the "candidate" track), recorded from the default microphone into
// candidate-<uuid>.wav in the meetings folder as 16 kHz mono 16-bit PCM.
//
// Lifecycle: Idle -> start -> Recording -> stop -> Idle. A stream or write
// failure is kept as the recording's error and reported by
// session_mic_status(); it never stops the recording by itself (the meeting
// capture turns it into the end of the capture). The stop still finalises
// the file and returns what was written.
//
// Locks: the state lock, then the writer lock. The stream's callbacks (sound
// server thread) take only the writer lock, once per block. The stop closes
// the stream before it takes the writer lock, so finalising never races a
// callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/dsp.hpp"
#include "audio/wav.hpp"
#include "bridge/command_declaration.hpp"
#include "common/result.hpp"
#include "platform/microphone.hpp"

namespace qbk::meeting {

struct mic_recording_result {
  std::filesystem::path wav_path;
  double duration_secs = 0.0;  // samples written / 16000
};

// The per-recording writer state the callbacks share. Guarded by the owner's
// lock; exposed for the conversion tests.
struct mic_writer {
  std::optional<audio::wav_file_writer> writer;  // present until the stop finalises
  std::optional<std::string> last_error;
  audio::carried_resampler resampler{16000};
  std::uint64_t samples_written = 0;
  std::uint32_t sample_rate = 16000;
  std::uint16_t channels = 1;
};

// Resamples mono samples at the device rate to 16 kHz and writes them. A
// failed write keeps "Microphone recording could not be saved: {}" and drops
// the rest of the block. Caller holds the writer's lock.
void write_samples(std::span<const float> mono, mic_writer& w);
// Keeps "Microphone disconnected or permission was revoked. Check Settings and
// retry: {}" as the writer's error, or, when the sound server itself went
// away, "The sound server stopped, so nothing more can be recorded. Start it
// again, then retry: {}". Caller holds the writer's lock.
void keep_stream_error(const std::string& message, platform::input_loss loss, mic_writer& w);

// The session microphone's owner: at most one recording at a time. Part of
// the meeting's recorder (capture.hpp); tests may make one of their own.
// Destroying it with a recording stored closes the stream and completes the
// track's header.
class session_mic {
 public:
  session_mic();
  ~session_mic();
  session_mic(const session_mic&) = delete;
  session_mic& operator=(const session_mic&) = delete;

  // any thread. The new track's path: candidate-<track_id>.wav, a new uuid
  // when none is given (a meeting capture gives its own id, so that every
  // file of the meeting carries it). Failures: "Session microphone recording already in progress", "No default input
  // device found", "Failed to get default input config for '{}': {}", the
  // meetings folder's texts, "Failed to create candidate WAV file: {}",
  // "Failed to create candidate WAV writer: {}", "Unsupported sample format: {}",
  // "Failed to build session mic input stream: {}", "Failed to start session mic
  // stream: {}". (A std::mutex is never poisoned, so the "Lock poisoned" texts
  // of other builds cannot arise here.)
  result<std::string> start_session_mic_recording(const std::optional<std::string>& track_id = std::nullopt);

  // any thread. Closes the stream, finalises (and syncs) the file. Failures:
  // "No active session microphone recording", "Session
  // microphone state lock poisoned: {}", "Failed to finalize candidate WAV: {}".
  result<mic_recording_result> stop_session_mic_recording();

  // any thread; cheap (two short lock holds). Success also when nothing
  // records; else the kept stream or write error.
  result<void> session_mic_status();

  // any thread, without a lock. True while a recording is stored (written
  // under the state lock only); read by the meeting capture, the interview
  // copilot and the update-install and capture-activity checks.
  const std::atomic<bool>& active() const { return active_; }

 private:
  struct shared_writer;
  struct session_state;

  std::atomic<bool> active_{false};
  std::mutex state_mutex_;
  std::unique_ptr<session_state> state_;
};

// start-up thread. start_session_mic_recording and
// stop_session_mic_recording, with `mic` captured: `mic` must outlive the
// dispatcher made from them.
std::vector<bridge::command_declaration> session_mic_commands(session_mic& mic);

// start-up thread, before the first dispatch: the capture-activity probe on `mic`.
void connect_session_mic(session_mic& mic);

}  // namespace qbk::meeting
