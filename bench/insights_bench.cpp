// compute_gryft_snapshot reads the whole dictation history on every call
// (each opening of the insights screen): how long the week's record takes as
// the history grows, up to 100,000 entries. The pace to keep: well under one
// frame (16 ms) per 10,000 entries.
#include <chrono>

#include <benchmark/benchmark.h>

#include "config/history.hpp"
#include "insights/insights.hpp"

using namespace qbk;

namespace {

// Every entry falls in the current week, so all of them reach the metrics.
std::vector<config::HistoryEntry> history(int entries, std::chrono::system_clock::time_point now) {
  const char* texts[] = {
      "Um, I think we should, like, maybe ship it on Thursday after the review.",
      "You know, it's basically done! Send the notes to the team and the client.",
      "Schedule a call with Ana next week about the quarterly budget, sort of urgent.",
      "The café's new menu is naïve, perhaps — but the prices are fine for 2024.",
  };
  const char* styles[] = {"professional", "casual", "", "technical"};
  std::vector<config::HistoryEntry> h;
  h.reserve(static_cast<std::size_t>(entries));
  for (int i = 0; i < entries; ++i) {
    config::HistoryEntry e;
    e.time = config::format_rfc3339_utc(now - std::chrono::milliseconds(i));
    e.text = std::string(texts[i % 4]) + " Item " + std::to_string(i) + ".";
    if (i % 3 != 0) e.style = styles[i % 4];
    e.language = i % 5 ? "en" : "de";
    h.push_back(std::move(e));
  }
  return h;
}

void BM_GryftSnapshot(benchmark::State& state) {
  const auto now = std::chrono::system_clock::now();
  const auto h = history(static_cast<int>(state.range(0)), now);
  for (auto _ : state) benchmark::DoNotOptimize(insights::insights_snapshot(h, now));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * h.size()));
}
BENCHMARK(BM_GryftSnapshot)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_GryftHistoryEightWeeks(benchmark::State& state) {
  const auto now = std::chrono::system_clock::now();
  const auto h = history(static_cast<int>(state.range(0)), now);
  for (auto _ : state) benchmark::DoNotOptimize(insights::insights_history(h, now, 8));
}
BENCHMARK(BM_GryftHistoryEightWeeks)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
