// A meeting capture on the test sound server (scripts/desktop-env.sh): the
// system-audio track from a 48 kHz stereo float sink with a tone playing,
// the session microphone track, the live sample buffer and the meeting
// level meter, for QBK_MEETING_BENCH_SECONDS (default 10; the goal is stated
// for 60). Prints the CPU time the process spent meanwhile as a share of one
// core; the main thread only sleeps, so that is the capture threads' (the
// capture loop, both sound-server stream threads, the meter). Goal: <= 1 %.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "audio/recording.hpp"
#include "bridge/events.hpp"
#include "meeting/capture.hpp"
#include "shell/level_meters.hpp"
#include "support/null_sink.hpp"

namespace {

void BM_MeetingCaptureCpuShare(benchmark::State& state) {
  if (!std::getenv("QBK_FAKE_MIC_SINK")) {
    state.SkipWithError("needs the test sound server (source scripts/desktop-env.sh; qbk_desktop_start)");
    return;
  }
  const char* env = std::getenv("QBK_MEETING_BENCH_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 10;
  qbk::test::null_sink sink("bench_meeting", "format=float32le rate=48000 channels=2");
  if (!sink.loaded) {
    state.SkipWithError("the sound server did not take the bench's sink");
    return;
  }
  qbk::test::sine_tone tone(sink.name, 440);
  const std::optional<std::uint32_t> index = sink.index();
  qbk::bridge::set_event_sink([](const std::string&, const nlohmann::json&, const std::optional<std::string>&) {});
  auto meter = qbk::shell::start_level_meter(
      qbk::shell::meeting_level_meter(qbk::audio::meeting_capture_active, qbk::audio::system_audio_level), nullptr);

  double share = 0, captured = 0;
  for (auto _ : state) {
    auto id = qbk::meeting::start_meeting_capture(index, "bench", "bench");
    if (!id) {
      state.SkipWithError(id.error().message.c_str());
      break;
    }
    const std::clock_t c0 = std::clock();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::clock_t c1 = std::clock();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto r = qbk::meeting::stop_meeting_capture(*id);
    share = 100.0 * (static_cast<double>(c1 - c0) / CLOCKS_PER_SEC) / wall;
    captured = r ? r->duration_secs : 0;
    std::error_code ec;
    if (r) {
      std::filesystem::remove(r->wav_path, ec);
      if (r->candidate_wav_path) std::filesystem::remove(*r->candidate_wav_path, ec);
    }
  }
  if (meter) meter->stop();
  qbk::bridge::set_event_sink({});
  state.counters["cpu_pct_of_one_core"] = share;
  state.counters["captured_s"] = captured;
}

BENCHMARK(BM_MeetingCaptureCpuShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
