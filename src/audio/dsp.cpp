/*
 * Converts raw sample blocks to mono floats, measures them and turns a finished dictation into a
 * 16-bit WAV. Captured blocks pass through append_mono, which updates a running level as it
 * appends. prepare_dictation_wav later uses that level, removes the DC offset in place, then
 * resamples and encodes in a single pass. The meeting converters take the first channel of each
 * frame instead of mixing. Nothing here keeps state between calls or takes a lock: buffers and
 * levels belong to the caller, who must guard them if threads share them.
 */
#include "audio/dsp.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/core.h>

#include "audio/wav.hpp"
#include "common/log.hpp"

namespace qbk::audio {

signal_level measure(std::span<const float> x) {
  signal_level l;
  // An empty span keeps the default level and avoids dividing by n = 0 below.
  if (x.empty()) return l;
  // Four partial sums: one running sum is bound by the adder's latency and
  // was a third of the whole stop's time on a two-minute recording.
  double sum[4] = {0.0, 0.0, 0.0, 0.0};
  float peak = 0.0f;
  const std::size_t n = x.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t k = 0; k < 4; ++k) {
      const float v = x[i + k];
      const float a = std::fabs(v);
      peak = a > peak ? a : peak;  // NaN compares false: ignored
      sum[k] += static_cast<double>(v) * static_cast<double>(v);
    }
  }
  // Picks up the zero to three samples left over: with n = 10 the block loop covers 0 to 7 and
  // this one takes 8 and 9.
  for (; i < n; ++i) {
    const float a = std::fabs(x[i]);
    peak = a > peak ? a : peak;
    sum[0] += static_cast<double>(x[i]) * static_cast<double>(x[i]);
  }
  l.peak = peak;
  l.rms = static_cast<float>(std::sqrt((sum[0] + sum[1] + sum[2] + sum[3]) / static_cast<double>(n)));
  return l;
}

std::int16_t to_pcm16(float s) {
  if (s != s) return 0;  // NaN
  // Scaling by 32767 keeps both ends symmetric: 1.0 gives 32767, -1.0 gives -32767, and -32768 is
  // never produced. For 0.5 the product 16383.5 becomes 16383.
  const float c = (s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s)) * 32767.0f;
  // c is within [-32767, 32767]: the cast truncates toward zero without overflow.
  return static_cast<std::int16_t>(c);
}

float dc_blocker_pole(std::uint32_t rate) {
  // -2*pi*80 with pi and the product rounded to float; in double the pole
  // differs in the last bits and so would every stored dictation.
  constexpr float minus_two_pi_80 = -502.65484619140625f;
  // At 48000 Hz the pole is about 0.98953, at 16000 Hz about 0.96858. The rate must not be zero;
  // remove_dc_measured checks that first.
  return 1.0f + (minus_two_pi_80 / static_cast<float>(rate));
}

signal_level remove_dc_measured(std::span<float> x, std::uint32_t rate) {
  signal_level l;
  if (x.empty() || rate == 0) return l;
  const float r = dc_blocker_pole(rate);
  // Starting from the first sample makes the first output 0, so a constant offset leaves no click:
  // 0.25, 0.25, 0.25 becomes 0, 0, 0.
  float x_prev = x[0];
  float y_prev = 0.0f;
  // The recurrence is bound by the latency of its multiply and add; the
  // level of the output is computed alongside at no extra cost.
  double sum[2] = {0.0, 0.0};
  float peak = 0.0f;
  const std::size_t n = x.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The raw input is saved before x[i] is overwritten, because the next step subtracts the
    // input, not the filtered value.
    const float in = x[i];
    // Two separate float roundings; kept apart so no fused multiply-add
    // changes the result.
    const float scaled = r * y_prev;
    const float diff = in - x_prev;
    const float y = scaled + diff;
    x[i] = y;
    y_prev = y;
    x_prev = in;
    const float a = std::fabs(y);
    peak = a > peak ? a : peak;
    sum[i & 1] += static_cast<double>(y) * static_cast<double>(y);
  }
  l.peak = peak;
  l.rms = static_cast<float>(std::sqrt((sum[0] + sum[1]) / static_cast<double>(n)));
  return l;
}

void remove_dc(std::span<float> x, std::uint32_t rate) { (void)remove_dc_measured(x, rate); }

namespace {

// The interpolation of resample_to_16k, handing each output sample to sink
// (so the stop can encode without an intermediate array).
template <class Sink>
void resample_each(std::span<const float> x, std::uint32_t rate, Sink&& sink) {
  const std::size_t n = x.size();
  // Input samples per output sample. At 44100 Hz it is 2.75625, so output 1 lies at k = 2 with
  // frac 0.75625 and mixes 0.24375 of x[2] with 0.75625 of x[3].
  const double ratio = static_cast<double>(rate) / 16000.0;
  const auto len = static_cast<std::size_t>(static_cast<double>(n) / ratio);
  for (std::size_t i = 0; i < len; ++i) {
    const double pos = static_cast<double>(i) * ratio;
    // pos >= 0, so truncation is floor (and avoids a libm call per sample).
    const auto k = static_cast<std::size_t>(pos);
    const double frac = pos - static_cast<double>(k);
    if (k + 1 < n) {
      sink(i, static_cast<float>(static_cast<double>(x[k]) * (1.0 - frac) + static_cast<double>(x[k + 1]) * frac));
    } else {
      // Past the last input there is no right neighbour, so that sample is repeated. This happens
      // when upsampling: 4 samples at 8000 Hz give 8 outputs, and the last, at position 3.5, is
      // x[3].
      sink(i, x[std::min(k, n - 1)]);
    }
  }
}

// Must round exactly as resample_each does: callers size their output with it, and a smaller
// result would let the sink write past the end.
std::size_t resampled_length(std::size_t n, std::uint32_t rate) {
  return static_cast<std::size_t>(static_cast<double>(n) / (static_cast<double>(rate) / 16000.0));
}

}  // namespace

std::vector<float> resample_to_16k(std::span<const float> x, std::uint32_t rate) {
  std::vector<float> out;
  // A zero rate would give a ratio of 0 and a division by it in the length.
  if (x.empty() || rate == 0) return out;
  out.resize(resampled_length(x.size(), rate));
  resample_each(x, rate, [&](std::size_t i, float v) { out[i] = v; });
  return out;
}

namespace {

template <class T, class Conv>
float append_mono(std::span<const T> block, std::uint16_t channels, std::vector<float>& out, running_level* total,
                  Conv conv) {
  const std::size_t ch = channels == 0 ? 1 : channels;
  // An incomplete last frame is dropped: 7 stereo samples make 3 frames.
  const std::size_t frames = block.size() / ch;
  if (frames == 0) return 0.0f;
  double sum_sq = 0.0;
  const float divisor = static_cast<float>(ch);
  // Grow geometrically: reserving exactly what this block needs moves the
  // samples on every block, a copy of the whole recording each time.
  if (out.capacity() - out.size() < frames) out.reserve(std::max(out.size() + frames, 2 * out.capacity()));
  for (std::size_t f = 0; f < frames; ++f) {
    float acc = 0.0f;
    for (std::size_t c = 0; c < ch; ++c) acc += conv(block[f * ch + c]);
    const float mono = acc / divisor;
    out.push_back(mono);
    sum_sq += static_cast<double>(mono) * static_cast<double>(mono);
    if (total) total->add(mono);
  }
  const float level = static_cast<float>(std::sqrt(sum_sq / static_cast<double>(frames)));
  // Only the returned block level is capped at 1; the stored samples and the running level keep
  // float input beyond full scale.
  return std::min(level, 1.0f);
}

}  // namespace

float append_mono_f32(std::span<const float> block, std::uint16_t channels, std::vector<float>& out,
                      running_level* total) {
  return append_mono(block, channels, out, total, [](float v) { return v; });
}
float append_mono_i16(std::span<const std::int16_t> block, std::uint16_t channels, std::vector<float>& out,
                      running_level* total) {
  // Dividing by 32768 maps -32768 to exactly -1.0 and leaves 32767 just below 1.0.
  return append_mono(block, channels, out, total,
                     [](std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); });
}
float append_mono_u16(std::span<const std::uint16_t> block, std::uint16_t channels, std::vector<float>& out,
                      running_level* total) {
  // Unsigned samples have their silence at 32768, which is subtracted before scaling.
  return append_mono(block, channels, out, total,
                     [](std::uint16_t v) { return (static_cast<float>(v) - 32768.0f) * (1.0f / 32768.0f); });
}

float meter_value(float level) {
  // A level of 0.2 shows as 0.66, and from about 0.303 upwards the meter is full. NaN also shows
  // as full.
  float scaled = level * 3.3f;
  if (std::isnan(scaled)) return 1.0f;
  return scaled < 1.0f ? scaled : 1.0f;
}

signal_level running_level::level() const {
  signal_level l;
  if (count == 0) return l;
  l.peak = peak;
  l.rms = static_cast<float>(std::sqrt(sum_sq / static_cast<double>(count)));
  return l;
}

result<std::vector<std::uint8_t>> prepare_dictation_wav(std::vector<float>& samples, std::uint32_t rate,
                                                        const running_level* captured) {
  // The captured level is trusted only if it counted exactly as many samples as are present;
  // otherwise everything is measured again. It describes the unfiltered samples, which the DC
  // removal below overwrites in the caller's vector.
  const auto before = captured && captured->count == samples.size() ? captured->level() : measure(samples);
  common::log_line(fmt::format("[audio] Captured signal: peak={:.6f} rms={:.6f}", before.peak, before.rms));
  // Only an exact zero peak counts as no signal; very quiet input goes on.
  if (samples.empty() || before.peak == 0.0f) return fail("audio", "no-signal");

  const auto after = remove_dc_measured(samples, rate);
  common::log_line(fmt::format("[audio] After DC removal: peak={:.6f} rms={:.6f}", after.peak, after.rms));

  const std::size_t converted = rate == target_rate ? samples.size() : resampled_length(samples.size(), rate);
  const std::size_t total = converted + dictation_tail_samples;
  // The RIFF size field is 32 bits and counts 36 header bytes besides the data. This limit also
  // keeps the cast of the data size below from truncating.
  if (total * 2 > 0xFFFFFFFFull - 36) return fail("audio", "WAV writer error: recording too long for a WAV file");

  std::vector<std::uint8_t> out = wav_header(wav_spec{}, static_cast<std::uint32_t>(total * 2));
  out.resize(44 + total * 2, 0);  // the tail is zeros already
  // Taken after the resize, which may move the storage.
  std::uint8_t* p = out.data() + 44;
  auto put = [p](std::size_t i, float s) {
    // Going through unsigned gives the two's complement bytes, low byte first: -2 is 0xFFFE and is
    // stored as FE FF.
    const auto u = static_cast<std::uint16_t>(to_pcm16(s));
    p[2 * i] = static_cast<std::uint8_t>(u & 0xff);
    p[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
  };
  if (rate == target_rate) {
    for (std::size_t i = 0; i < samples.size(); ++i) put(i, samples[i]);
  } else {
    resample_each(samples, rate, put);
  }
  return out;
}

// ---- meeting tracks ----

std::vector<float> loopback_bytes_to_mono(std::span<const std::uint8_t> bytes, std::uint16_t channels,
                                          packet_kind kind, std::uint16_t block_align) {
  std::vector<float> out;
  if (block_align == 0) return out;
  // Trailing bytes that do not fill a frame are ignored.
  const std::size_t frames = bytes.size() / block_align;
  out.reserve(frames);
  // Bytes per channel: a block_align of 8 with 2 channels gives 4. Zero channels give width 0,
  // which matches no integer case below.
  const std::size_t width = channels == 0 ? 0 : block_align / channels;
  for (std::size_t f = 0; f < frames; ++f) {
    const std::uint8_t* p = bytes.data() + f * block_align;
    if (kind == packet_kind::floating) {
      if (block_align < 4) continue;
      float v;
      std::memcpy(&v, p, 4);  // x86-64 and ARM64 are little-endian
      out.push_back(v);
      continue;
    }
    switch (width) {
      case 4: {
        const auto u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                       (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        out.push_back(static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u)) / 2147483648.0));
        break;
      }
      case 3: {
        std::int32_t v = static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
        // Extends the sign of the 24-bit value: 0xFFFFFF becomes -1.
        if (v & 0x800000) v -= 0x1000000;
        out.push_back(static_cast<float>(v) / 8388607.0f);
        break;
      }
      case 2: {
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
        out.push_back(static_cast<float>(v) / 32767.0f);
        break;
      }
      default:
        // Other widths add no sample, so the result may hold fewer values than there are frames.
        break;
    }
  }
  return out;
}

namespace {
template <class T, class Conv>
std::vector<float> first_channel(std::span<const T> x, std::uint16_t channels, Conv conv) {
  const std::size_t ch = channels == 0 ? 1 : channels;
  std::vector<float> out;
  // The extra one covers a partial last frame, whose first sample is still taken: 5 stereo values
  // yield indexes 0, 2 and 4.
  out.reserve(x.size() / ch + 1);
  for (std::size_t i = 0; i < x.size(); i += ch) out.push_back(conv(x[i]));
  return out;
}
}  // namespace

std::vector<float> first_channel_f32(std::span<const float> x, std::uint16_t channels) {
  return first_channel(x, channels, [](float v) { return v; });
}
std::vector<float> first_channel_i16(std::span<const std::int16_t> x, std::uint16_t channels) {
  // The divisor is 32767 here, so 32767 becomes exactly 1.0 and -32768 falls slightly below -1.0,
  // unlike in append_mono_i16.
  return first_channel(x, channels, [](std::int16_t v) { return static_cast<float>(v) / 32767.0f; });
}
std::vector<float> first_channel_u16(std::span<const std::uint16_t> x, std::uint16_t channels) {
  return first_channel(x, channels,
                       [](std::uint16_t v) { return (static_cast<float>(v) - 32768.0f) * (1.0f / 32768.0f); });
}

float packet_level_f32(std::span<const float> x) {
  if (x.empty()) return 0.0f;
  float sum = 0.0f;
  for (float v : x) sum += v * v;
  // The RMS over all values in the packet, whatever their channel, capped at 1.
  return std::min(std::sqrt(sum / static_cast<float>(x.size())), 1.0f);
}

}  // namespace qbk::audio
