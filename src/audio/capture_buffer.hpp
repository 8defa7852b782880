// The samples of a running dictation as the microphone delivers them: mixed
// to mono at the device rate, with the running level the stop reads instead
// of measuring the whole recording again.
//
// Shared by the capture callbacks (the sound server's thread) and the
// recording slot; the callbacks take the lock once per block, the stop reads
// the samples only once it owns the buffer alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "audio/dsp.hpp"

namespace qbk::audio {

// The automatic stop asks the pages to stop a dictation after this long.
inline constexpr std::chrono::seconds dictation_time_limit{120};
// Room kept beyond the limit for the time the page takes to answer it.
inline constexpr std::chrono::seconds dictation_time_margin{5};

struct capture_buffer {
  std::mutex m;
  std::vector<float> samples;
  running_level level;  // of samples, kept as they arrive
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Start-up thread of a recording, before any callback runs. Sets the format
// and reserves the samples of a whole dictation up to the time limit (and
// its margin), so the callbacks never move the recording while it runs. The
// reservation is address space: pages are touched only as samples arrive.
void prepare_capture_buffer(capture_buffer& b, std::uint32_t sample_rate, std::uint16_t channels);

// Capture thread: the work of one input callback (lock, mix to mono, append,
// level). Returns the block's level. Constant work per block whatever the
// recording's length; past the reservation the samples grow geometrically.
float push_capture_block_i16(capture_buffer& b, std::span<const std::int16_t> block);
float push_capture_block_f32(capture_buffer& b, std::span<const float> block);

}  // namespace qbk::audio
