// The dictation signal chain on its largest input: a 120 s recording (the
// automatic stop's limit) from a 48 kHz stereo microphone. Goal: <= 20 ms for
// the stop's part (DC blocker, 16 kHz conversion, WAV encoding); the capture
// callback's cost per block stays the same however long the recording is.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/capture_buffer.hpp"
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

// The capture callback's cost per 20 ms block against the recording's length
// (the argument, in seconds): a recording is captured block by block through
// the dictation's own buffer, and the blocks of its last second are timed.
// The figures must stay flat from 1 s to the automatic stop's 120 s: a block
// that moves the samples costs as much as the whole recording so far.
void BM_CaptureBlockAtLength(benchmark::State& state) {
  const auto seconds = static_cast<std::size_t>(state.range(0));
  const std::size_t blocks = seconds * (rate / block_frames);
  const std::size_t timed = rate / block_frames;  // the last second
  std::vector<float> block(block_frames * 2);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.25f * std::sin(static_cast<float>(i) * 0.03f);
  double worst = 0.0;
  for (auto _ : state) {
    qbk::audio::capture_buffer buffer;
    qbk::audio::prepare_capture_buffer(buffer, rate, 2);
    for (std::size_t b = 0; b + timed < blocks; ++b) qbk::audio::push_capture_block_f32(buffer, block);
    double total = 0.0;
    for (std::size_t b = 0; b < timed; ++b) {
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(qbk::audio::push_capture_block_f32(buffer, block));
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      total += s;
      worst = std::max(worst, s);
    }
    state.SetIterationTime(total / static_cast<double>(timed));  // per block
  }
  state.counters["worst_block_us"] = worst * 1e6;
}
BENCHMARK(BM_CaptureBlockAtLength)
    ->Arg(1)
    ->Arg(10)
    ->Arg(30)
    ->Arg(60)
    ->Arg(100)
    ->Arg(120)
    ->Iterations(8)  // each iteration captures a whole recording first
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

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
