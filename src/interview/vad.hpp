// Voice-activity detection of the interviewer's audio: the live sample
// buffer of the meeting capture is read in 100 ms steps, a step is loud when
// its RMS is above 0.012, and an utterance ends after 64,000 quiet samples
// (4 s). Each utterance goes to its own utterance worker. encode_wav makes
// the in-memory WAV of every upload.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "meeting/live_samples.hpp"

namespace qbk::interview {

inline constexpr float speech_rms_threshold = 0.012f;
inline constexpr std::size_t utterance_end_quiet_samples = 64000;

// pure. 16 kHz mono 16-bit samples as a WAV with the canonical 44-byte header.
// Failures: "wav writer init failed: ", "wav write_sample failed: ",
// "wav finalize failed: " + the writer's error (an in-memory writer has none
// but running out of memory).
result<std::vector<std::uint8_t>> encode_wav(const std::vector<std::int16_t>& samples);

// pure. Single precision: each sample / 32768, squared, summed in order, /
// count, square root. 0 for an empty chunk.
float chunk_rms(const std::vector<std::int16_t>& chunk);

// One run's collecting state (owned by one voice-activity thread).
struct vad_state {
  bool in_utterance = false;
  std::vector<std::int16_t> utterance;
  std::size_t quiet_samples = 0;
};

// What one step decided, in the order it must be acted on.
struct vad_step_outcome {
  bool loud = false;
  bool speech_started = false;                         // send the activity start after the audio
  std::optional<std::vector<std::int16_t>> finished;   // the utterance that ended (send the activity end)
};

// pure. Feeds one chunk of new samples (with its RMS) to the state.
vad_step_outcome vad_step(vad_state& state, const std::vector<std::int16_t>& chunk, float rms);

}  // namespace qbk::interview
