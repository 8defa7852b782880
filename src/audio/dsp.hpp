// The pure signal code of audio capture: frames to mono, input levels, the
// dictation chain (DC blocker, 16 kHz conversion, 16-bit PCM) and the
// packet-by-packet resampler of the meeting tracks.
//
// All functions are pure and thread-agnostic. The arithmetic (32-bit vs 64-bit,
// truncation instead of rounding) is part of the file format other code and
// stored recordings rely on; do not "improve" it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace qbk::audio {

inline constexpr std::uint32_t target_rate = 16000;
// Silence appended to a dictation so the recogniser hears the last word end.
inline constexpr std::size_t dictation_tail_samples = 4000;

struct signal_level {
  float peak = 0.0f;  // largest |x|; NaNs ignored
  float rms = 0.0f;   // sqrt(sum x^2 / n), summed in double
};
signal_level measure(std::span<const float> x);

// The level of a recording kept up to date block by block while it is
// captured, so the stop does not read two minutes of samples once more.
struct running_level {
  float peak = 0.0f;
  double sum_sq = 0.0;
  std::size_t count = 0;
  void add(float v) {
    const float a = v < 0 ? -v : v;
    peak = a > peak ? a : peak;  // NaN compares false: ignored
    sum_sq += static_cast<double>(v) * static_cast<double>(v);
    ++count;
  }
  signal_level level() const;
};

// clamp(s, -1, 1) * 32767, truncated toward zero. NaN gives 0.
std::int16_t to_pcm16(float s);

// One-pole DC blocker at about 80 Hz, in place, in 32-bit float arithmetic.
// The first output is always 0.
void remove_dc(std::span<float> x, std::uint32_t rate);
// The same, returning the level of the filtered samples.
signal_level remove_dc_measured(std::span<float> x, std::uint32_t rate);
// The filter's pole for a rate: 1 + (-502.65484619140625f / rate) in float.
float dc_blocker_pole(std::uint32_t rate);

// Linear interpolation to 16 kHz in 64-bit arithmetic; floor(n / (rate/16000))
// output samples. Empty in, empty out.
std::vector<float> resample_to_16k(std::span<const float> x, std::uint32_t rate);

// Mixes interleaved frames to mono (sum in float, divided by the channel
// count) and appends them to out; a trailing partial frame is dropped.
// Returns the RMS of the appended samples (sum of squares in double), capped
// at 1.0, or 0.0 when the block holds no whole frame.
// When total is given, every appended sample is also added to it.
float append_mono_f32(std::span<const float> block, std::uint16_t channels, std::vector<float>& out,
                      running_level* total = nullptr);
float append_mono_i16(std::span<const std::int16_t> block, std::uint16_t channels, std::vector<float>& out,
                      running_level* total = nullptr);
float append_mono_u16(std::span<const std::uint16_t> block, std::uint16_t channels, std::vector<float>& out,
                      running_level* total = nullptr);

// What a level meter shows for a level: min(level x 3.3, 1.0) in 32-bit
// arithmetic; a product that is not a number shows as 1.0.
float meter_value(float level);

// The dictation file from the recorded mono samples at their rate: measures
// (logs "[audio] Captured signal..."), refuses silence with "no-signal",
// removes DC in place, converts to 16 kHz, appends the 0.25 s tail, encodes.
// captured: the level of the samples when it was kept while capturing.
result<std::vector<std::uint8_t>> prepare_dictation_wav(std::vector<float>& samples, std::uint32_t rate,
                                                        const running_level* captured = nullptr);

// ---- meeting tracks ----

enum class packet_kind : std::uint8_t { floating, integer };

// The first channel of each whole frame of a loopback packet as floats.
// Float: 32-bit LE as is. Integer, by width = block_align / channels:
// 4 bytes * 2^-31, 3 bytes / 8388607, 2 bytes / 32767, other widths nothing.
std::vector<float> loopback_bytes_to_mono(std::span<const std::uint8_t> bytes, std::uint16_t channels,
                                          packet_kind kind, std::uint16_t block_align);

// First sample of each frame (the last frame may be partial).
// i16: x / 32767; u16: (x - 32768) * 2^-15.
std::vector<float> first_channel_f32(std::span<const float> x, std::uint16_t channels);
std::vector<float> first_channel_i16(std::span<const std::int16_t> x, std::uint16_t channels);
std::vector<float> first_channel_u16(std::span<const std::uint16_t> x, std::uint16_t channels);

// RMS of a packet in 32-bit float arithmetic, capped at 1.0 (meeting level).
float packet_level_f32(std::span<const float> x);

// Linear interpolation to 16 kHz across successive packets: the fractional
// read position carries over, so the output averages 16,000 samples per
// second whatever the packet sizes. The last sample of a packet is never
// interpolated with the next packet's first.
struct carried_resampler {
  double position = 0.0;  // in input samples of the current packet
  double step = 1.0;      // device rate / 16000

  explicit carried_resampler(std::uint32_t device_rate) : step(device_rate / 16000.0) {}

  // Calls sink(int16 sample) for each output sample; a sink that returns false
  // stops the packet at once (the rest is dropped and the position is left at
  // that sample). Returns false when the sink stopped it.
  template <class Sink>
  bool feed(std::span<const float> x, Sink&& sink) {
    const std::size_t n = x.size();
    if (n == 0) return true;
    double p = position;
    while (p < static_cast<double>(n)) {
      const auto i = static_cast<std::size_t>(p);
      const double f = p - static_cast<double>(i);
      float s;
      if (i + 1 < n) {
        s = static_cast<float>(static_cast<double>(x[i]) * (1.0 - f) + static_cast<double>(x[i + 1]) * f);
      } else {
        s = x[i < n - 1 ? i : n - 1];
      }
      if (!sink(to_pcm16(s))) return false;
      p += step;
      position = p;
    }
    position = p - static_cast<double>(n);
    return true;
  }
};

}  // namespace qbk::audio
