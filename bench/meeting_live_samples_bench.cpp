// The live sample buffer over a long meeting, simulated faster than real
// time: the capture appends 16 kHz samples in 10 ms packets while the live
// transcript reads every 250 ms and the interview's listener every 100 ms,
// as they do in the app. The argument is the meeting's length in minutes.
// Prints the growth of the process's resident memory at its peak over the
// run (MiB) and what the buffer holds at the end. Goal: flat, whatever the
// meeting's length (an 8-hour meeting holds what a 10-minute one holds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

#include "meeting/live_samples.hpp"

namespace {

constexpr std::size_t rate = 16000;
constexpr std::size_t packet = rate / 100;  // 10 ms

// Resident memory now, in bytes.
double resident_bytes() {
  long pages_total = 0, pages_resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(pages_resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

void BM_LiveBufferLongMeeting(benchmark::State& state) {
  const auto minutes = static_cast<std::size_t>(state.range(0));
  const std::size_t packets = minutes * 60 * 100;
  double peak_growth = 0, held = 0;
  for (auto _ : state) {
    const double before = resident_bytes();
    double peak = before;
    // As in the app: the interview keeps the newest 10 s for forced answers.
    auto buffer = std::make_shared<qbk::meeting::live_sample_buffer>(10 * rate);
    auto transcript = buffer->open_reader();
    auto listener = buffer->open_reader();
    std::vector<std::int16_t> in(packet), chunk;
    for (std::size_t p = 0; p < packets; ++p) {
      for (std::size_t i = 0; i < packet; ++i) in[i] = static_cast<std::int16_t>((p * packet + i) & 0x7fff);
      buffer->append(in);
      if (p % 10 == 9) {
        chunk.clear();
        listener.read(chunk);
      }
      if (p % 25 == 24) {
        chunk.clear();
        transcript.read(chunk);
      }
      if (p % 100 == 0) peak = std::max(peak, resident_bytes());
    }
    peak_growth = (peak - before) / (1024.0 * 1024.0);
    held = static_cast<double>((buffer->end() - buffer->oldest()) * sizeof(std::int16_t)) / (1024.0 * 1024.0);
  }
  state.counters["peak_rss_growth_MiB"] = peak_growth;
  state.counters["held_MiB"] = held;
}
BENCHMARK(BM_LiveBufferLongMeeting)->Arg(10)->Arg(60)->Arg(480)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
