// Key release -> "recording-stopped": how long after the user lets go of the
// dictation key the front-end hears of it. The release is typed through XTest
// after the 200 ms in which a hold is not judged; the goal is one 12 ms poll
// period plus 3 ms. Needs an X display (scripts/desktop-env.sh).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "hotkey/hotkey_system.hpp"
#include "bridge/events.hpp"
#include "platform/keyboard.hpp"
#include "support/test_ui_loop.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr std::uint32_t F8 = 0x77;

std::mutex m;
std::condition_variable cv;
// Written by the event sink and cleared before each round, both under `m`; empty means the current
// round's event has not arrived yet.
std::optional<clock_type::time_point> stopped_at;

// Nearest-rank percentile on a sorted copy, so the caller's order is kept. With 60 samples, p =
// 0.95 gives 0.95 * 59 + 0.5 = 56.55, hence index 56. `v` must not be empty, since `v.size() - 1`
// would wrap around.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void BM_ReleaseToRecordingStopped(benchmark::State& state) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || !qbk::test::start_test_ui_thread()) {
    state.SkipWithError("needs an X display");
    return;
  }
  // The time is taken inside the sink, so the delay in waking the benchmark thread does not count
  // towards the latency.
  qbk::bridge::set_event_sink([](const std::string& name, const nlohmann::json&, const std::optional<std::string>&) {
    if (name != "recording-stopped") return;
    std::lock_guard lock(m);
    stopped_at = clock_type::now();
    cv.notify_all();
  });
  qbk::hotkey::hotkey_services services;
  services.saved_hotkey = [] { return std::string("F8"); };
  services.overlay.exists = [] { return true; };
  if (!qbk::hotkey::init_hotkeys(services)) {
    state.SkipWithError("the hotkey system did not start");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  std::vector<double> ms;
  for (auto _ : state) {
    {
      // Without this reset the previous round's time would satisfy the wait below at once.
      std::lock_guard lock(m);
      stopped_at.reset();
    }
    (void)qbk::platform::synthesize_user_key(F8, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(230));
    // Read before the key is sent, so the cost of synthesizing the release is part of the figure.
    auto released = clock_type::now();
    (void)qbk::platform::synthesize_user_key(F8, false);
    std::unique_lock lock(m);
    // The predicate also covers an event that came before the lock was taken: the wait then
    // returns immediately.
    if (!cv.wait_for(lock, std::chrono::seconds(3), [] { return stopped_at.has_value(); })) {
      state.SkipWithError("no recording-stopped within 3 s");
      break;
    }
    double latency = std::chrono::duration<double>(*stopped_at - released).count();
    state.SetIterationTime(latency);
    ms.push_back(latency * 1000.0);
    // The sink needs this mutex, so it is not held through the pause.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  qbk::hotkey::shutdown_hotkeys();
  qbk::bridge::set_event_sink({});
  if (!ms.empty()) {
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p95_ms"] = percentile(ms, 0.95);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
  }
}

// The pauses alone take 260 ms a round, about 16 s for 60 rounds; only the manually set latency is
// reported as time.
BENCHMARK(BM_ReleaseToRecordingStopped)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
