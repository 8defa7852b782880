/*
 * Fills a dictation's buffer: the format and the room are set without the lock, then each block is
 * mixed and measured while holding it.
 */
#include "audio/capture_buffer.hpp"

namespace qbk::audio {

void prepare_capture_buffer(capture_buffer& b, std::uint32_t sample_rate, std::uint16_t channels) {
  b.sample_rate = sample_rate;
  b.channels = channels;
  const auto seconds = static_cast<std::size_t>((dictation_time_limit + dictation_time_margin).count());
  // At 48000 Hz this is 48000 * 125 = 6,000,000 floats, about 24 MB.
  b.samples.reserve(static_cast<std::size_t>(sample_rate) * seconds);
}

float push_capture_block_i16(capture_buffer& b, std::span<const std::int16_t> block) {
  std::lock_guard lock(b.m);
  return append_mono_i16(block, b.channels, b.samples, &b.level);
}

float push_capture_block_f32(capture_buffer& b, std::span<const float> block) {
  std::lock_guard lock(b.m);
  return append_mono_f32(block, b.channels, b.samples, &b.level);
}

}  // namespace qbk::audio
