// The dictation signal chain on its largest input: a 120 s recording (the
// automatic stop's limit) from a 48 kHz stereo microphone. Goal: <= 20 ms for
// the stop's part (DC blocker, 16 kHz conversion, WAV encoding).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/dsp.hpp"

namespace {

constexpr std::uint32_t rate = 48000;
constexpr std::size_t seconds = 120;
constexpr std::size_t block_frames = 960;  // 20 ms blocks, as the microphone delivers them

std::vector<std::int16_t> stereo_input() {
  std::vector<std::int16_t> x(rate * seconds * 2);
  for (std::size_t i = 0; i < x.size() / 2; ++i) {
    const double t = static_cast<double>(i) / rate;
    const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 220 * t) + 300);
    x[2 * i] = v;
    x[2 * i + 1] = static_cast<std::int16_t>(v / 2);
  }
  return x;
}

// What the capture callbacks do over the whole recording: mix each block to mono.
void BM_MixBlocksToMono(benchmark::State& state) {
  const auto input = stereo_input();
  for (auto _ : state) {
    std::vector<float> mono;
    qbk::audio::running_level level;
    mono.reserve(rate * seconds);
    for (std::size_t off = 0; off < input.size(); off += block_frames * 2) {
      const std::size_t n = std::min(block_frames * 2, input.size() - off);
      benchmark::DoNotOptimize(qbk::audio::append_mono_i16({input.data() + off, n}, 2, mono, &level));
    }
    benchmark::DoNotOptimize(mono.data());
  }
}
BENCHMARK(BM_MixBlocksToMono)->Unit(benchmark::kMillisecond);

// What the stop does: measure, DC blocker, resample to 16 kHz, tail, encode.
void BM_PrepareDictationWav(benchmark::State& state) {
  const auto input = stereo_input();
  std::vector<float> mono;
  qbk::audio::running_level level;  // kept by the capture callbacks
  qbk::audio::append_mono_i16(input, 2, mono, &level);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<float> samples = mono;  // the chain filters in place
    state.ResumeTiming();
    auto wav = qbk::audio::prepare_dictation_wav(samples, rate, &level);
    benchmark::DoNotOptimize(wav->data());
  }
}
BENCHMARK(BM_PrepareDictationWav)->Unit(benchmark::kMillisecond);

}  // namespace
